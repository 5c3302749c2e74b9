project Shop;
type
  TStack = class
  private
    FItems: array of Integer;
    function GetCount: Integer;
    function GetTop: Integer;
  public
    procedure Push(AValue: Integer);
    function Pop: Integer;
    property Count: Integer read GetCount;
    property Top: Integer read GetTop;
  end;
var
  s: TStack;
  i: Integer;
  line: String;
function TStack.GetCount: Integer;
begin
  Result := Length(FItems)
end;
function TStack.GetTop: Integer;
begin
  Result := FItems[Length(FItems) - 1]
end;
procedure TStack.Push(AValue: Integer);
begin
  SetLength(FItems, Length(FItems) + 1);
  FItems[Length(FItems) - 1] := AValue
end;
function TStack.Pop: Integer;
begin
  Result := Top;
  SetLength(FItems, Length(FItems) - 1)
end;
function EvalRPN(const AText: String): Integer;
var
  parts: array of String;
  k, a, b: Integer;
  st: TStack;
begin
  st := TStack.Create;
  parts := Split(AText, ' ');
  for k := 0 to Length(parts) - 1 do
    if parts[k] = '+' then
      st.Push(st.Pop + st.Pop)
    else if parts[k] = '*' then
      st.Push(st.Pop * st.Pop)
    else if parts[k] = '-' then begin
      b := st.Pop;
      a := st.Pop;
      st.Push(a - b)
    end else
      st.Push(StrToInt(parts[k]));
  Result := st.Pop;
  st.Free
end;
begin
  s := TStack.Create;
  for i := 1 to 5 do
    s.Push(i * i);
  WriteLn(IntToStr(s.Count) + ' top ' + IntToStr(s.Top));
  line := '';
  while s.Count > 0 do
    line := line + IntToStr(s.Pop) + ' ';
  WriteLn(line);
  s.Free;
  WriteLn(IntToStr(EvalRPN('3 4 + 2 * 7 -')) + ' ' + IntToStr(EvalRPN('5 1 2 + 4 * + 3 -')));
end.

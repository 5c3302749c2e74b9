project Shop;
type
  TColor = (clRed, clGreen, clBlue);
const
  K = TColor(2);
  L = Integer(K) + 1;
  M = TColor(3 - L + 1);
var
  C: TColor;
  I: Integer;
procedure Never;
begin
  C := TColor(0);
  if C = TColor(1) then
    C := K;
  WriteLn('never')
end;
function Name(AColor: TColor): String;
begin
  case AColor of
    TColor(0): Result := 'red';
    clGreen: Result := 'green';
  else
    Result := 'blue'
  end
end;
begin
  C := TColor(1);
  WriteLn(Name(C) + ' ' + IntToStr(Integer(C)));
  if C = TColor(1) then
    WriteLn('green again');
  if C = TColor(2) then
    WriteLn('wrong')
  else
    WriteLn('not blue');
  C := TColor(1 + 0);
  WriteLn(Name(C));
  WriteLn(Name(K) + ' ' + IntToStr(Integer(K)) + ' ' + IntToStr(L) + ' ' + Name(M));
  if K = clBlue then
    WriteLn('K is blue');
  WriteLn(IntToStr(Integer(TColor(2))) + ' ' + Name(TColor(0)));
  I := 1;
  C := TColor(I + 1);
  WriteLn(Name(C));
end.

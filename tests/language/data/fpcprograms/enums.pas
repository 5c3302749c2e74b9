project Shop;
type
  TColor = (clRed, clGreen, clBlue, clYellow);
var
  c: TColor;
  i: Integer;
  line: String;
function Name(AColor: TColor): String;
begin
  case AColor of
    clRed: Result := 'red';
    clGreen: Result := 'green';
    clBlue: Result := 'blue';
  else
    Result := 'other'
  end
end;
begin
  line := '';
  for i := 0 to 3 do begin
    c := TColor(i);
    line := line + Name(c) + '=' + IntToStr(Integer(c)) + ' '
  end;
  WriteLn(line);
  c := clBlue;
  if c > clGreen then
    WriteLn('after green');
  if (c = clBlue) and not (c = clRed) then
    WriteLn('blue');
  WriteLn(IntToStr(Integer(clYellow) - Integer(clRed)) + ' ' + IntToStr(Ord(True)) + ' ' + IntToStr(Ord('A')));
end.

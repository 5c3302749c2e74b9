project StringKernel;

// String building: 20000 appends of a two-character piece to a routine's local, then its length read back.

function Build: Integer;
var
  S: String;
  I: Integer;
begin
  S := '';
  for I := 1 to 20000 do
    S := S + 'ab';
  Result := Length(S);
end;

begin
  WriteLn(IntToStr(Build));
end.

project Shop;
var
  plain, coded, decoded: String;
function Shift(const AText: String; AKey: Integer): String;
var
  i, base: Integer;
  c: Char;
begin
  Result := '';
  for i := 1 to Length(AText) do begin
    c := AText[i];
    if (c >= 'a') and (c <= 'z') then
      base := Ord('a')
    else if (c >= 'A') and (c <= 'Z') then
      base := Ord('A')
    else
      base := -1;
    if base >= 0 then
      Result := Result + Chr(base + (Ord(c) - base + AKey + 26) mod 26)
    else
      Result := Result + c
  end
end;
begin
  plain := 'Hello, World! Zebra-42';
  coded := Shift(plain, 3);
  decoded := Shift(coded, -3);
  WriteLn(coded);
  WriteLn(decoded);
  if decoded = plain then
    WriteLn('round trip');
  WriteLn(Shift('abcxyz', 13) + ' ' + IntToHex(Ord(coded[1]), 4));
end.

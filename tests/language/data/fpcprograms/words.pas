project Shop;
var
  words: array of String;
  text, longest, acronym, reversed: String;
  i, j, total: Integer;
function IsPalindrome(const AText: String): Boolean;
var
  k, n: Integer;
begin
  Result := True;
  n := Length(AText);
  for k := 1 to n div 2 do
    if AText[k] <> AText[n - k + 1] then begin
      Result := False;
      Exit
    end
end;
begin
  text := 'level noon shop radar kayak word stats';
  words := Split(text, ' ');
  WriteLn(IntToStr(Length(words)) + ' words');
  longest := '';
  acronym := '';
  total := 0;
  for i := 0 to Length(words) - 1 do begin
    if Length(words[i]) > Length(longest) then
      longest := words[i];
    acronym := acronym + UpperCase(Copy(words[i], 1, 1));
    if IsPalindrome(words[i]) then
      Inc(total)
  end;
  WriteLn('longest ' + longest + ', acronym ' + acronym + ', palindromes ' + IntToStr(total));
  reversed := '';
  for j := Length(words) - 1 downto 0 do
    reversed := reversed + words[j] + ' ';
  WriteLn(Copy(reversed, 1, Length(reversed) - 1));
  WriteLn(Join(Split(UpperCase(text), 'O'), '0'));
  WriteLn(IntToStr(Pos('shop', text)) + ' ' + IntToStr(RPos('o', text)) + ' ' + IntToStr(CompareText('Shop', 'SHOP')));
end.

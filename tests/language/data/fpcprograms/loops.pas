project Shop;
var
  i, j, sum, found: Integer;
  line: String;
begin
  sum := 0;
  for i := 1 to 100 do begin
    if i mod 7 = 0 then
      Continue;
    if i > 50 then
      Break;
    sum := sum + i
  end;
  WriteLn('sum ' + IntToStr(sum) + ' stopped at ' + IntToStr(i));
  found := -1;
  for i := 2 to 20 do begin
    for j := 2 to 20 do
      if i * j = 91 then begin
        found := i;
        Break
      end;
    if found > 0 then
      Break
  end;
  WriteLn('found ' + IntToStr(found) + ' x ' + IntToStr(91 div found));
  line := '';
  i := 10;
  while True do begin
    line := line + IntToStr(i) + ',';
    i := i - 3;
    if i < 0 then
      Break
  end;
  WriteLn(line);
  line := '';
  for i := 5 downto 1 do
    case i of
      1: line := line + 'one ';
      2, 3: line := line + 'few ';
      4, 5: line := line + 'many ';
    end;
  WriteLn(line);
end.

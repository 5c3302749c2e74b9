{ Loops with break and continue through case and if: the statement-instruction test builds the same program as an
  instruction tree and compares the lines it prints. }
program loops;
{$mode objfpc}
var
  i, j, k: Int64;
begin
  for i := 1 to 5 do
  begin
    if i = 2 then
      continue;
    case i of
      4: break;
      3: begin
           WriteLn('case three');
           continue;
         end;
    end;
    WriteLn('for ', i);
  end;
  WriteLn('after for ', i);
  for i := 3 downto 1 do
  begin
    j := 0;
    while True do
    begin
      j := j + 1;
      if j = 2 then
        continue;
      if j > 3 then
        break;
      WriteLn('while ', i, ' ', j);
    end;
  end;
  k := 0;
  repeat
    k := k + 1;
    if k = 2 then
      continue;
    WriteLn('repeat ', k);
  until k >= 4;
  WriteLn('end');
end.

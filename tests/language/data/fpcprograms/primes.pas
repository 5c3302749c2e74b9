project Shop;
var
  sieve: array of Boolean;
  i, j, count, n, steps, longest, start: Integer;
  line: String;
begin
  n := 100;
  SetLength(sieve, n + 1);
  for i := 2 to n do
    sieve[i] := True;
  i := 2;
  while i * i <= n do begin
    if sieve[i] then begin
      j := i * i;
      while j <= n do begin
        sieve[j] := False;
        j := j + i
      end
    end;
    Inc(i)
  end;
  count := 0;
  line := '';
  for i := 2 to n do
    if sieve[i] then begin
      Inc(count);
      if count <= 10 then
        line := line + IntToStr(i) + ' '
    end;
  WriteLn(line + '... ' + IntToStr(count));
  longest := 0;
  start := 0;
  for i := 1 to 30 do begin
    j := i;
    steps := 0;
    repeat
      if j mod 2 = 0 then
        j := j div 2
      else
        j := 3 * j + 1;
      Inc(steps)
    until j <= 1;
    if steps > longest then begin
      longest := steps;
      start := i
    end
  end;
  WriteLn('collatz ' + IntToStr(start) + ' ' + IntToStr(longest));
end.

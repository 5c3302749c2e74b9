project Shop;
var
  moves: Integer;
  perms: String;
function Ackermann(m, n: Integer): Integer;
begin
  if m = 0 then
    Result := n + 1
  else if n = 0 then
    Result := Ackermann(m - 1, 1)
  else
    Result := Ackermann(m - 1, Ackermann(m, n - 1))
end;
procedure Hanoi(n: Integer; const AFrom, ATo, AVia: String);
begin
  if n = 0 then
    Exit;
  Hanoi(n - 1, AFrom, AVia, ATo);
  Inc(moves);
  if moves <= 3 then
    WriteLn(IntToStr(n) + ': ' + AFrom + ' -> ' + ATo);
  Hanoi(n - 1, AVia, ATo, AFrom)
end;
procedure Permute(const APrefix, ARest: String);
var
  i: Integer;
begin
  if Length(ARest) = 0 then
    perms := perms + APrefix + ' '
  else
    for i := 1 to Length(ARest) do
      Permute(APrefix + ARest[i], Copy(ARest, 1, i - 1) + Copy(ARest, i + 1, Length(ARest)))
end;
function Power2(n: Integer): Integer;
begin
  if n = 0 then
    Result := 1
  else
    Result := 2 * Power2(n - 1)
end;
begin
  WriteLn(IntToStr(Ackermann(2, 3)) + ' ' + IntToStr(Ackermann(3, 3)));
  moves := 0;
  Hanoi(6, 'A', 'C', 'B');
  WriteLn(IntToStr(moves) + ' moves');
  perms := '';
  Permute('', 'abc');
  WriteLn(perms);
  WriteLn(IntToStr(Power2(40)));
end.

project Shop;
var
  a: array of Integer;
  i, j, t, seed: Integer;
  line: String;
function NextRandom: Integer;
begin
  seed := (seed * 75 + 74) mod 65537;
  Result := seed mod 100
end;
procedure Show(const ATitle: String);
var
  k: Integer;
begin
  line := ATitle + ':';
  for k := 0 to Length(a) - 1 do
    line := line + ' ' + IntToStr(a[k]);
  WriteLn(line)
end;
begin
  seed := 42;
  SetLength(a, 12);
  for i := 0 to Length(a) - 1 do
    a[i] := NextRandom;
  Show('before');
  for i := 0 to Length(a) - 2 do
    for j := 0 to Length(a) - 2 - i do
      if a[j] > a[j + 1] then begin
        t := a[j];
        a[j] := a[j + 1];
        a[j + 1] := t
      end;
  Show('after');
  i := 0;
  j := Length(a) - 1;
  while i < j do begin
    t := a[i];
    a[i] := a[j];
    a[j] := t;
    Inc(i);
    Dec(j)
  end;
  Show('reversed');
end.

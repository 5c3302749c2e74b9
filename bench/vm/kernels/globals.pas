project GlobalsKernel;

// A loop over the program's global variables in the main block: bitwise xor, shr and and, addition, mod and a
// compare with a conditional sum on Integers.

var
  I, X, T, S: Integer;

begin
  X := 12345;
  S := 0;
  for I := 1 to 10000000 do
  begin
    X := ((X xor I) + (X shr 3)) and 1048575;
    T := X mod 7;
    if T < 3 then
      S := S + T + X;
  end;
  WriteLn(IntToStr(S));
end.

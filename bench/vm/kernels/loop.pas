project LoopKernel;

// Nested for loops with multiply, mod, compare and a conditional sum, on a routine's locals.

function Loop: Integer;
var
  I, J, X, S: Integer;
begin
  S := 0;
  for I := 1 to 3000 do
    for J := 1 to 1000 do
    begin
      X := (I * J) mod 7;
      if X < 3 then
        S := S + X;
    end;
  Result := S;
end;

begin
  WriteLn(IntToStr(Loop));
end.

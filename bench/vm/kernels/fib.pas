project FibKernel;

// Recursive Fib(30): calls, parameters, results and integer compare and arithmetic.

function Fib(N: Integer): Integer;
begin
  if N < 2 then
    Result := N
  else
    Result := Fib(N - 1) + Fib(N - 2);
end;

begin
  WriteLn(IntToStr(Fib(30)));
end.

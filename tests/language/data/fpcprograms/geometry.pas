project Shop;
var
  x1, y1, x2, y2, d, angle: Double;
  r: Integer;
function Distance(ax, ay, bx, by: Double): Double;
begin
  Result := Sqrt(Power(bx - ax, 2) + Power(by - ay, 2))
end;
begin
  x1 := 1;
  y1 := 2;
  x2 := 4;
  y2 := 6;
  d := Distance(x1, y1, x2, y2);
  WriteLn(DoubleToStr(d, 3));
  angle := Degrees(ArcTan2(y2 - y1, x2 - x1));
  WriteLn(DoubleToStr(angle, 4));
  for r := 1 to 4 do
    WriteLn(IntToStr(r) + ' ' + DoubleToStr(Pi * r * r, 2) + ' ' + IntToStr(Floor(Pi * r * r)) + ' ' +
      IntToStr(Ceil(Pi * r * r)) + ' ' + IntToStr(Round(Pi * r * r)));
  WriteLn(DoubleToStr(Max(Sin(Radians(30)), Cos(Radians(30))), 6) + ' ' + DoubleToStr(Min(Abs(-2.5), 3), 1));
end.

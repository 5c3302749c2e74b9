project Shop;
var
  dt, next: DateTime;
  m, days: Integer;
  line: String;
const
  DayMs = 86400000;
begin
  line := '';
  for m := 1 to 12 do begin
    dt := EncodeDate(2024, m, 1, True);
    if m = 12 then
      next := EncodeDate(2025, 1, 1, True)
    else
      next := EncodeDate(2024, m + 1, 1, True);
    days := (next - dt) div DayMs;
    line := line + IntToStr(days) + '/' + IntToStr(WeekDayOf(dt, True)) + ' '
  end;
  WriteLn(line);
  dt := ISOStrToDateTime('2024-02-28T23:30:00.000Z') + 3600000;
  WriteLn(DateTimeToISOStr(dt) + ' ' + IntToStr(DayOf(dt, True)) + ' ' + IntToStr(MonthOf(dt, True)));
  dt := EncodeDateTime(1999, 12, 31, 23, 59, 59, 999, True) + 1;
  WriteLn(DateTimeToISOStr(dt) + ' ' + IntToStr(YearOf(dt, True)));
end.

{ The dialect's own names over Free Pascal, for the twins of the language tests' programs: Integer is 64 bits,
  DateTime is milliseconds since 1970-01-01 UTC, and the built-in routines that Free Pascal names otherwise (or
  not at all) are written here from its own routines. A twin uses this unit last, so these names win. }
unit cvnshim;

{$mode objfpc}{$H+}{$modeswitch unicodestrings}{$Q-}{$R-}

interface

uses SysUtils, Math, StrUtils, DateUtils, base64;

type
  Integer = Int64;
  DateTime = Int64;
  TStringArray = array of String;
  TCharArray = array of Char;

function DoubleToStr(AValue: Double): String; overload;
function DoubleToStr(AValue: Double; ADecimals: Integer): String; overload;
function StrToDouble(const AText: String): Double;
function StrToInt(const AText: String): Integer;
function IntToHex(AValue, ADigits: Integer): String;
function Ceil(AValue: Double): Integer;
function Floor(AValue: Double): Integer;
function Degrees(AValue: Double): Double;
function Radians(AValue: Double): Double;
function Chr(AValue: Integer): Char;
function RPos(const ASearch, AText: String): Integer;
function CompareText(const A, B: String): Integer;
function Split(const AText: String): TCharArray; overload;
function Split(const AText, ASeparator: String): TStringArray; overload;
function Split(const AText, ASeparator: String; AMax: Integer): TStringArray; overload;
function Join(const AArray: array of String): String; overload;
function Join(const AArray: array of String; const ASeparator: String): String; overload;
function Join(const AArray: array of Char; const ASeparator: String): String; overload;
function Base64Encode(const AText: String): String;
function Base64Decode(const AText: String): String;
function EncodeDate(AYear, AMonth, ADay: Integer; AUTC: Boolean): DateTime;
function EncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, ASecond, AMSecond: Integer; AUTC: Boolean): DateTime;
function DateTimeToISOStr(AValue: DateTime): String;
function ISOStrToDateTime(const AText: String): DateTime;
function YearOf(AValue: DateTime; AUTC: Boolean): Integer;
function MonthOf(AValue: DateTime; AUTC: Boolean): Integer;
function DayOf(AValue: DateTime; AUTC: Boolean): Integer;
function HourOf(AValue: DateTime; AUTC: Boolean): Integer;
function MinuteOf(AValue: DateTime; AUTC: Boolean): Integer;
function SecondOf(AValue: DateTime; AUTC: Boolean): Integer;
function MSecondOf(AValue: DateTime; AUTC: Boolean): Integer;
function WeekDayOf(AValue: DateTime; AUTC: Boolean): Integer;

implementation

var
  Invariant: TFormatSettings;

function DoubleToStr(AValue: Double): String;
begin
  Result := FloatToStr(AValue, Invariant);
end;

function DoubleToStr(AValue: Double; ADecimals: Integer): String;
begin
  Result := FloatToStrF(AValue, ffFixed, 18, ADecimals, Invariant);
end;

function StrToDouble(const AText: String): Double;
begin
  Result := StrToFloat(AText, Invariant);
end;

function StrToInt(const AText: String): Integer;
begin
  Result := StrToInt64(AText);
end;

function IntToHex(AValue, ADigits: Integer): String;
begin
  Result := SysUtils.IntToHex(AValue, ADigits);
end;

function Ceil(AValue: Double): Integer;
begin
  Result := Math.Ceil64(AValue);
end;

function Floor(AValue: Double): Integer;
begin
  Result := Math.Floor64(AValue);
end;

function Degrees(AValue: Double): Double;
begin
  Result := RadToDeg(AValue);
end;

function Radians(AValue: Double): Double;
begin
  Result := DegToRad(AValue);
end;

function Chr(AValue: Integer): Char;
begin
  Result := WideChar(AValue);
end;

function RPos(const ASearch, AText: String): Integer;
begin
  Result := StrUtils.RPos(AnsiString(ASearch), AnsiString(AText));
end;

// The dialect answers only the sign of the comparison.
function CompareText(const A, B: String): Integer;
begin
  Result := Sign(SysUtils.CompareText(A, B));
end;

function Split(const AText: String): TCharArray;
var
  i: Integer;
begin
  SetLength(Result, Length(AText));
  for i := 1 to Length(AText) do
    Result[i - 1] := AText[i];
end;

// Pieces cut at each occurrence of the separator from the left; a separator at the very end adds no empty piece (so an
// empty text has none) and at most AMax pieces are kept when AMax is above 0.
function Split(const AText, ASeparator: String; AMax: Integer): TStringArray;
var
  start, at, count: Integer;
begin
  Result := nil;
  if ASeparator = '' then begin
    SetLength(Result, Length(AText));
    for count := 1 to Length(AText) do
      Result[count - 1] := AText[count];
    Exit;
  end;
  count := 0;
  start := 1;
  while (start <= Length(AText)) and ((AMax <= 0) or (count < AMax)) do begin
    at := PosEx(ASeparator, AText, start);
    if at = 0 then
      at := Length(AText) + 1;
    SetLength(Result, count + 1);
    Result[count] := Copy(AText, start, at - start);
    Inc(count);
    start := at + Length(ASeparator);
  end;
end;

function Split(const AText, ASeparator: String): TStringArray;
begin
  Result := Split(AText, ASeparator, 0);
end;

function Join(const AArray: array of String; const ASeparator: String): String;
var
  i: Integer;
begin
  Result := '';
  for i := 0 to High(AArray) do begin
    if i > 0 then
      Result := Result + ASeparator;
    Result := Result + AArray[i];
  end;
end;

function Join(const AArray: array of Char; const ASeparator: String): String;
var
  i: Integer;
begin
  Result := '';
  for i := 0 to High(AArray) do begin
    if i > 0 then
      Result := Result + ASeparator;
    Result := Result + AArray[i];
  end;
end;

function Join(const AArray: array of String): String;
begin
  Result := Join(AArray, '');
end;

function Base64Encode(const AText: String): String;
begin
  Result := String(EncodeStringBase64(UTF8Encode(AText)));
end;

function Base64Decode(const AText: String): String;
begin
  Result := UTF8Decode(DecodeStringBase64(AnsiString(AText), True));
end;

// Milliseconds since 1970 of a Free Pascal time, and back.
function Stamp(AValue: TDateTime; AUTC: Boolean): DateTime;
begin
  if not AUTC then
    AValue := LocalTimeToUniversal(AValue);
  Result := DateTimeToUnix(AValue) * 1000 + MilliSecondOf(AValue);
end;

function Moment(AValue: DateTime; AUTC: Boolean): TDateTime;
var
  seconds: Integer;
begin
  seconds := AValue div 1000;
  if (AValue mod 1000 < 0) then
    Dec(seconds);
  Result := IncMilliSecond(UnixToDateTime(seconds), AValue - seconds * 1000);
  if not AUTC then
    Result := UniversalTimeToLocal(Result);
end;

function EncodeDate(AYear, AMonth, ADay: Integer; AUTC: Boolean): DateTime;
begin
  Result := Stamp(SysUtils.EncodeDate(AYear, AMonth, ADay), AUTC);
end;

function EncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, ASecond, AMSecond: Integer; AUTC: Boolean): DateTime;
begin
  Result := Stamp(DateUtils.EncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, ASecond, AMSecond), AUTC);
end;

function DateTimeToISOStr(AValue: DateTime): String;
begin
  Result := FormatDateTime('yyyy-mm-dd"T"hh:nn:ss.zzz"Z"', Moment(AValue, True), Invariant);
end;

function ISOStrToDateTime(const AText: String): DateTime;
begin
  Result := Stamp(ISO8601ToDate(AnsiString(AText), True), True);
end;

function YearOf(AValue: DateTime; AUTC: Boolean): Integer;
begin
  Result := DateUtils.YearOf(Moment(AValue, AUTC));
end;

function MonthOf(AValue: DateTime; AUTC: Boolean): Integer;
begin
  Result := DateUtils.MonthOf(Moment(AValue, AUTC));
end;

function DayOf(AValue: DateTime; AUTC: Boolean): Integer;
begin
  Result := DateUtils.DayOf(Moment(AValue, AUTC));
end;

function HourOf(AValue: DateTime; AUTC: Boolean): Integer;
begin
  Result := DateUtils.HourOf(Moment(AValue, AUTC));
end;

function MinuteOf(AValue: DateTime; AUTC: Boolean): Integer;
begin
  Result := DateUtils.MinuteOf(Moment(AValue, AUTC));
end;

function SecondOf(AValue: DateTime; AUTC: Boolean): Integer;
begin
  Result := DateUtils.SecondOf(Moment(AValue, AUTC));
end;

function MSecondOf(AValue: DateTime; AUTC: Boolean): Integer;
begin
  Result := DateUtils.MilliSecondOf(Moment(AValue, AUTC));
end;

// Monday 1 to Sunday 7.
function WeekDayOf(AValue: DateTime; AUTC: Boolean): Integer;
begin
  Result := DayOfTheWeek(Moment(AValue, AUTC));
end;

initialization
  Invariant := DefaultFormatSettings;
  Invariant.DecimalSeparator := '.';
  Invariant.ThousandSeparator := ',';
end.

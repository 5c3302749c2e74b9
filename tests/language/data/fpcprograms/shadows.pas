project Shop;
type
  TCounter = class
    FCount: Integer;
    FName: String;
    constructor Make(const AName: String);
    procedure Add(AAmount: Integer); virtual;
    function Report: String;
  end;
  TLimited = class(TCounter)
    FLimit: Integer;
    procedure Add(AAmount: Integer); override;
  end;
var
  counters: array of TCounter;
  i, j: Integer;
constructor TCounter.Make(const AName: String);
begin
  FName := AName;
  FCount := 0
end;
procedure TCounter.Add(AAmount: Integer);
begin
  FCount := FCount + AAmount
end;
function TCounter.Report: String;
begin
  Result := FName + '=' + IntToStr(FCount)
end;
procedure TLimited.Add(AAmount: Integer);
begin
  if FCount + AAmount > FLimit then
    FCount := FLimit
  else
    inherited Add(AAmount)
end;
begin
  SetLength(counters, 3);
  counters[0] := TCounter.Make('plain');
  counters[1] := TLimited.Make('capped');
  TLimited(counters[1]).FLimit := 10;
  counters[2] := TLimited.Make('tight');
  TLimited(counters[2]).FLimit := 3;
  for i := 1 to 4 do
    for j := 0 to Length(counters) - 1 do
      counters[j].Add(i);
  for j := 0 to Length(counters) - 1 do begin
    WriteLn(counters[j].Report + ' ' + counters[j].ClassName);
    counters[j].Free
  end;
end.

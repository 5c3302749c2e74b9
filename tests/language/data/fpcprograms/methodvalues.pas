project Shop;
type
  TLogProc = procedure(const AText: String) of object;
  TFormatFunc = function(AValue: Integer): String of object;
  TPanel = class
  private
    FOnLog: TLogProc;
    FOnFormat: TFormatFunc;
    function GetOnFormat: TFormatFunc;
    procedure SetOnFormat(AValue: TFormatFunc);
  public
    property OnLog: TLogProc read FOnLog write FOnLog;
    property OnFormat: TFormatFunc read GetOnFormat write SetOnFormat;
    procedure Report(AValue: Integer);
  end;
  TLogger = class
    FPrefix: String;
    FCount: Integer;
    constructor Make(const APrefix: String);
    procedure Log(const AText: String);
    function Describe(AValue: Integer): String; virtual;
    procedure Attach(APanel: TPanel);
  end;
  TLoudLogger = class(TLogger)
    function Describe(AValue: Integer): String; override;
  end;
var
  l, b: TLogger;
  h: TLogProc;
  f: TFormatFunc;
  p: TPanel;
constructor TLogger.Make(const APrefix: String);
begin
  FPrefix := APrefix
end;
procedure TLogger.Log(const AText: String);
begin
  FCount := FCount + 1;
  WriteLn(FPrefix + AText)
end;
function TLogger.Describe(AValue: Integer): String;
begin
  Result := FPrefix + 'value ' + IntToStr(AValue)
end;
procedure TLogger.Attach(APanel: TPanel);
begin
  APanel.OnLog := Log;
  APanel.OnFormat := Describe
end;
function TLoudLogger.Describe(AValue: Integer): String;
begin
  Result := UpperCase(inherited Describe(AValue)) + '!'
end;
function TPanel.GetOnFormat: TFormatFunc;
begin
  Result := FOnFormat
end;
procedure TPanel.SetOnFormat(AValue: TFormatFunc);
begin
  FOnFormat := AValue
end;
procedure TPanel.Report(AValue: Integer);
begin
  if Assigned(FOnLog) and Assigned(FOnFormat) then
    FOnLog(FOnFormat(AValue))
  else
    WriteLn('nothing to report')
end;
procedure Run(AProc: TLogProc; const AText: String);
begin
  AProc(AText)
end;
function Apply(AFunc: TFormatFunc; AValue: Integer): String;
begin
  Result := AFunc(AValue)
end;
function Current: TLogger;
begin
  WriteLn('finding the logger');
  Result := l
end;
begin
  l := TLogger.Make('log: ');
  h := nil;
  if not Assigned(h) then
    WriteLn('h unassigned');
  h := l.Log;
  if Assigned(h) then
    WriteLn('h assigned');
  h('hello');
  l.FPrefix := 'changed: ';
  h('again');
  Run(l.Log, 'as argument');
  Run(h, 'through a variable');
  p := TPanel.Create;
  p.Report(1);
  if not Assigned(p.OnLog) then
    WriteLn('no handler');
  p.OnLog := l.Log;
  if Assigned(p.OnLog) then
    WriteLn('handler set');
  p.OnLog('through a property');
  if not Assigned(p.OnFormat) then
    WriteLn('no formatter');
  b := TLoudLogger.Make('loud ');
  f := b.Describe;
  WriteLn(f(7));
  p.OnFormat := b.Describe;
  if Assigned(p.OnFormat) then
    WriteLn('formatter set');
  WriteLn(p.OnFormat(8));
  WriteLn(Apply(l.Describe, 9));
  WriteLn(Apply(b.Describe, 10));
  p.Report(11);
  b.Attach(p);
  b.FPrefix := 'later ';
  p.Report(12);
  with l do
    h := Log;
  h('from a with statement');
  h := Current.Log;
  h('found once');
  WriteLn(IntToStr(l.FCount) + ' ' + IntToStr(b.FCount));
  p.Free;
  b.Free;
  l.Free;
end.

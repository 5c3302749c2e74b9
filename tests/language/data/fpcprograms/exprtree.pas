project Shop;
type
  TExpr = class
    function Eval: Integer; virtual; abstract;
    function Show: String; virtual; abstract;
  end;
  TNum = class(TExpr)
    FValue: Integer;
    constructor Make(AValue: Integer);
    function Eval: Integer; override;
    function Show: String; override;
  end;
  TBinary = class(TExpr)
    FLeft, FRight: TExpr;
    constructor Make(ALeft, ARight: TExpr);
    destructor Destroy; override;
    function Op: String; virtual; abstract;
    function Show: String; override;
  end;
  TAdd = class(TBinary)
    function Eval: Integer; override;
    function Op: String; override;
  end;
  TMul = class(TBinary)
    function Eval: Integer; override;
    function Op: String; override;
  end;
var
  e: TExpr;
  freed: Integer;
constructor TNum.Make(AValue: Integer);
begin
  FValue := AValue
end;
function TNum.Eval: Integer;
begin
  Result := FValue
end;
function TNum.Show: String;
begin
  Result := IntToStr(FValue)
end;
constructor TBinary.Make(ALeft, ARight: TExpr);
begin
  FLeft := ALeft;
  FRight := ARight
end;
destructor TBinary.Destroy;
begin
  FLeft.Free;
  FRight.Free;
  Inc(freed);
  inherited Destroy
end;
function TBinary.Show: String;
begin
  Result := '(' + FLeft.Show + ' ' + Op + ' ' + FRight.Show + ')'
end;
function TAdd.Eval: Integer;
begin
  Result := FLeft.Eval + FRight.Eval
end;
function TAdd.Op: String;
begin
  Result := '+'
end;
function TMul.Eval: Integer;
begin
  Result := FLeft.Eval * FRight.Eval
end;
function TMul.Op: String;
begin
  Result := '*'
end;
begin
  freed := 0;
  e := TAdd.Make(TMul.Make(TNum.Make(3), TNum.Make(4)), TAdd.Make(TNum.Make(5), TMul.Make(TNum.Make(2), TNum.Make(-6))));
  WriteLn(e.Show + ' = ' + IntToStr(e.Eval));
  if e is TBinary then
    WriteLn('binary ' + TBinary(e).Op + ' ' + e.ClassName);
  e.Free;
  WriteLn('freed ' + IntToStr(freed));
end.

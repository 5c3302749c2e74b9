project Shop;
type
  TBag = class
    FItems: array of String;
    constructor Make(ACount: Integer);
    function GetItem(Index: Integer): String;
    procedure SetItem(Index: Integer; Value: String);
    function Count: Integer;
    function Joined: String;
    property Items[Index: Integer]: String read GetItem write SetItem; default;
  end;
  TNamedBag = class(TBag)
    FName: String;
    function Describe: String;
    property Name: String read FName;
  end;
  TShelf = class
    FBag: TBag;
    property Bag: TBag read FBag;
  end;
  TGrid = class
    FCells: array of Integer;
    FWidth: Integer;
    constructor Make(AWidth, AHeight: Integer);
    function GetCell(ACol, ARow: Integer): Integer;
    procedure SetCell(ACol, ARow: Integer; AValue: Integer);
    property Cells[ACol, ARow: Integer]: Integer read GetCell write SetCell; default;
  end;
var
  b: TBag;
  n: TNamedBag;
  g: TGrid;
  s: TShelf;
  bags: array of TBag;
  i: Integer;
constructor TBag.Make(ACount: Integer);
begin
  SetLength(FItems, ACount)
end;
function TBag.GetItem(Index: Integer): String;
begin
  Result := FItems[Index]
end;
procedure TBag.SetItem(Index: Integer; Value: String);
begin
  FItems[Index] := Value
end;
function TBag.Count: Integer;
begin
  Result := Length(FItems)
end;
function TBag.Joined: String;
var
  i: Integer;
begin
  Result := '';
  for i := 0 to Count - 1 do
    Result := Result + Self[i] + ';'
end;
function TNamedBag.Describe: String;
begin
  Self[0] := FName;
  Result := Self[0] + ':' + Joined
end;
constructor TGrid.Make(AWidth, AHeight: Integer);
var
  i: Integer;
begin
  FWidth := AWidth;
  SetLength(FCells, AWidth * AHeight);
  for i := 0 to AWidth * AHeight - 1 do
    FCells[i] := 0
end;
function TGrid.GetCell(ACol, ARow: Integer): Integer;
begin
  Result := FCells[ARow * FWidth + ACol]
end;
procedure TGrid.SetCell(ACol, ARow: Integer; AValue: Integer);
begin
  FCells[ARow * FWidth + ACol] := AValue
end;
begin
  b := TBag.Make(3);
  b[0] := 'a';
  b.Items[1] := 'b';
  b[2] := b[0] + b.Items[1];
  WriteLn(b[2] + ' ' + b.Items[0] + ' ' + IntToStr(Length(b[2])));
  for i := 0 to b.Count - 1 do
    b[i] := b[i] + '!';
  WriteLn(b.Joined);
  n := TNamedBag.Make(2);
  n.FName := 'named';
  n[1] := 'x';
  WriteLn(n.Describe + ' ' + n[1] + ' ' + n.Name[2]);
  s := TShelf.Create;
  s.FBag := n;
  s.Bag[1] := s.Bag[1] + 'y';
  SetLength(bags, 2);
  bags[0] := b;
  bags[1] := s.Bag;
  WriteLn(s.Bag[1] + ' ' + bags[1][0] + ' ' + bags[0][1] + ' ' + s.FBag.Items[1]);
  g := TGrid.Make(3, 2);
  g[1, 0] := 4;
  g[2, 1] := g[1, 0] * 10;
  WriteLn(IntToStr(g[2, 1] + g[1, 0]) + ' ' + IntToStr(g.Cells[0, 0]) + ' ' + b[g[1, 0] - 4]);
  b.Free;
  n.Free;
  g.Free;
  s.Free;
end.

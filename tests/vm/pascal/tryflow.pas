{ Nested try, except, finally and raise, a line per step: the statement-instruction test builds the same program as
  an instruction tree and compares the lines it prints. }
program tryflow;
{$mode objfpc}
uses
  SysUtils;

type
  EMine = class(Exception);
  EOther = class(Exception);

begin
  try
    try
      try
        WriteLn('inner try');
        raise EMine.Create('boom');
        WriteLn('not reached');
      finally
        WriteLn('inner finally');
      end;
    except
      on E: EOther do
        WriteLn('other ', E.Message);
      on E: EMine do
      begin
        WriteLn('mine ', E.Message);
        raise;
      end;
    end;
  except
    on E: Exception do
      WriteLn('outer ', E.Message);
  end;
  try
    try
      raise EOther.Create('second');
    finally
      WriteLn('finally two');
    end;
  except
    WriteLn('except two');
  end;
  try
    try
      raise EOther.Create('third');
    except
      on E: EMine do
        WriteLn('wrong');
    end;
  except
    on E: EOther do
      WriteLn('raised again ', E.Message);
  end;
  WriteLn('end');
end.

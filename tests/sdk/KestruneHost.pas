// SPDX-License-Identifier: Apache-2.0
{ A Free Pascal host in Delphi mode, on the Kestrune unit of the Windows SDK,
  against libkestrune: the records laid out as C lays them out, a virtual box's
  ring and caller ID through the modern API and the classic getters, and the
  classic string kinds.
  Usage: KestruneHost EXPECTED-VERSION EVENT-SIZE DEVICE-SIZE FIRMWARE-INFO-SIZE }
program KestruneHost;

uses
  SysUtils, Kestrune;

var
  Failures: Integer = 0;

procedure Check(Ok: Boolean; const What: string);
begin
  if not Ok then
  begin
    Inc(Failures);
    WriteLn('FAILED: ', What);
  end;
end;

procedure OnMessage(Utf8: PAnsiChar; User: Pointer);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
begin
  Inc(Failures);
  WriteLn('FAILED: the library reported "', Utf8, '"');
end;

function WaitFor(Code: Integer; var Ev: TKstEvent): Boolean;
var
  Tries: Integer;
begin
  for Tries := 1 to 100 do
    if (kst_wait_event(@Ev, 100) = KST_OK) and (Ev.code = Code) then
      Exit(True);
  Result := False;
end;

const
  Scenario: AnsiString =
    'plug office'#10 +
    'wait 200ms'#10 +
    'ring office 2'#10 +
    'callerid office 2 mdmf number=00989121234567 name="Sara Ahmadi" date=12131530'#10;
  Expected: AnsiString = '09121234567';
  VerDll: UnicodeString = 'ZQ-Dll-1402.09.27';

var
  ErrorText: array[0..255] of AnsiChar;
  Ev: TKstEvent;
  Device, Line, Third: SmallInt;
  Standard: array[0..31] of AnsiChar;
  Version, Data, Normalised: PAnsiChar;
  Kept: AnsiString;
  Wide: TKstWideString;
begin
  kst_set_message_handler(OnMessage, nil);
  Check(ParamCount = 4,
    'usage: KestruneHost EXPECTED-VERSION C-SIZES-OF: kst_event kst_device kst_firmware_info');
  Check(IntToStr(SizeOf(TKstEvent)) = ParamStr(2), 'TKstEvent has the size of kst_event');
  Check(IntToStr(SizeOf(TKstDevice)) = ParamStr(3), 'TKstDevice has the size of kst_device');
  Check(IntToStr(SizeOf(TKstFirmwareInfo)) = ParamStr(4),
    'TKstFirmwareInfo has the size of kst_firmware_info');
  Version := kst_version;
  Check(AnsiString(Version) = AnsiString(ParamStr(1)), 'kst_version gives ' + Version);
  Check(Format('%d.%d.%d', [KST_VERSION_MAJOR, KST_VERSION_MINOR, KST_VERSION_PATCH]) = ParamStr(1),
    'the unit''s version constants are the library''s');
  Check(AnsiString(kst_strerror(KST_ENOSPC)) = 'the caller''s buffer is too small',
    'kst_strerror names KST_ENOSPC');

  Check(kst_normalise_number('+98 912 123 4567', 16, Standard, SizeOf(Standard)) = 11,
    'kst_normalise_number counts 11 digits');
  Check(AnsiString(Standard) = Expected, 'kst_normalise_number gives ' + Standard);

  Check(kst_sim_enable = KST_OK, 'kst_sim_enable');
  Check(kst_sim_play(PAnsiChar(Scenario), Length(Scenario), 'pascal-host', ErrorText,
    SizeOf(ErrorText)) = KST_OK, 'kst_sim_play: ' + ErrorText);

  Check(WaitFor(KST_EV_RING, Ev), 'a ring arrives');
  Check(Ev.line = 2, 'the ring is on line 2');
  { The ring is the current event now, which the classic getter reads. }
  Device := -1; Line := -1; Third := -1;
  GetRing(Device, Line, Third);
  Check((Line = 2) and (Device = Ev.device), 'GetRing reads the ring of line 2');

  Check(WaitFor(KST_EV_CALLER_ID, Ev), 'the caller ID arrives');
  Check(AnsiString(Ev.number) = '00989121234567', 'number as received: ' + Ev.number);
  Check(AnsiString(Ev.number_standard) = Expected, 'standard number: ' + Ev.number_standard);
  Check(AnsiString(Ev.name) = 'Sara Ahmadi', 'name: ' + Ev.name);
  Check((Ev.has_date = 1) and (Ev.month = 12) and (Ev.day = 13) and (Ev.hour = 15) and
    (Ev.minute = 30), 'date 12-13 15:30');
  { Fields after the 64-bit timestamp show that the record's layout is C's. }
  Check(Ev.timestamp_ms > 0, 'timestamp');
  Check((Ev.raw_len >= 2) and (Ev.raw[0] = KST_EV_CALLER_ID), 'raw record');

  Wide := nil;
  Check(GetVerDll(Wide) = @Wide, 'GetVerDll returns the variable''s address');
  Check((kst_bstr_len(Wide) = Length(VerDll)) and
    (CompareByte(Wide^, PWideChar(VerDll)^, Length(VerDll) * 2) = 0), 'GetVerDll text');
  kst_bstr_free(Wide);

  Data := kst_ansi_new('+98 912 123 4567', 16);
  Normalised := nil;
  Check(MakeStandardFormatFormData(Normalised, Data) = @Normalised,
    'MakeStandardFormatFormData returns the variable''s address');
  Check((kst_ansi_len(Normalised) = 11) and (AnsiString(Normalised) = Expected),
    'MakeStandardFormatFormData gives the standard form');
  kst_ansi_release(Normalised);
  kst_ansi_release(Data);

  { The unit's safe forms: a kept result is the host's own string, and the
    variable it came in is left empty. }
  Check(KstStandardNumber('+98 912 123 4567') = Expected, 'KstStandardNumber');
  Data := kst_ansi_new('+98 912 123 4567', 16);
  Normalised := nil;
  Kept := KstTakeAnsi(MakeStandardFormatFormData(Normalised, Data)^);
  Check((Normalised = nil) and (Kept = Expected), 'KstTakeAnsi keeps the text, empties the variable');
  MakeStandardFormatFormData(Normalised, Data);
  KstReleaseAnsi(Normalised);
  Check(Normalised = nil, 'KstReleaseAnsi empties the variable');
  kst_ansi_release(Data);
  Check(Kept = Expected, 'a kept text outlives the released results');

  if Failures = 0 then
    WriteLn('all checks passed')
  else
    WriteLn(Failures, ' checks failed');
  Halt(Ord(Failures <> 0));
end.

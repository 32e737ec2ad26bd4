// SPDX-License-Identifier: Apache-2.0
{
  Kestrune for Delphi and Free Pascal: the classic export table of
  DllKestrune.dll and the modern kst_ API of kestrune.h, declared as a Pascal
  host uses them. Every function is stdcall on Windows (DllKestrune.dll) and
  cdecl elsewhere (libkestrune.so on Linux, libkestrune.dylib on macOS).

  String kinds of the classic table:
  - On Windows a WideString is a BSTR and an AnsiString has the layout of
    Delphi's, so Delphi hosts pass their own WideString and AnsiString
    variables. A WideString result replaces the variable's old value, which
    the library frees; the host's WideString frees the new one as usual. An
    AnsiString result is the library's own (reference count -1): Delphi never
    frees it, and the library frees it when it comes back as the old value of
    a later call (or through kst_ansi_release).
  - Elsewhere the same layouts are plain pointers: make and free WideStrings
    with kst_bstr_alloc / kst_bstr_free and AnsiStrings with kst_ansi_new /
    kst_ansi_release; a result variable must hold nil or a string the library
    returned.

  Number buffers (GetCallerID, GetCallerIDStandard, GetDialNumber,
  GetDialNumber2) receive up to 255 bytes and no terminating zero: pass a
  zeroed array of 256 bytes.

  A process takes events either with GetNewAnswer and the getter for its
  code, or with kst_wait_event: both take from one queue. GetCallerID and
  GetCallerIDStandard take the next event themselves, so a host of
  kst_wait_event reads Ev.number and Ev.number_standard instead.

  Keeping an AnsiString result: KstTakeAnsi copies it into a string of the
  host's own and releases the library's, leaving the variable nil, e.g.
  Settings := KstTakeAnsi(Get_Setting(R)^), or KstStandardNumber for the
  whole call. KstReleaseAnsi releases a result the host does not keep.

  Delphi 2009 or later (UnicodeString, NativeUInt), or Free Pascal 3 in
  Delphi mode.
}
unit Kestrune;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$PACKRECORDS C}
{$ELSE}
  {$ALIGN 8}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  KestruneLib = 'DllKestrune.dll';
{$ELSE}
  KestruneLib = 'kestrune';
{$ENDIF}

{ The version of this unit; kst_version tells the loaded library's. }
  KST_VERSION_MAJOR = 1;
  KST_VERSION_MINOR = 1;
  KST_VERSION_PATCH = 0;

{ Error codes of the modern API. }
  KST_OK = 0;
  KST_EINVAL = -1;
  KST_ENOSPC = -2;
  KST_ETIMEDOUT = -3;
  KST_ESTATE = -4;
  KST_EREFUSED = -5;
  KST_EUNREACHABLE = -6;

{ Event codes, as GetNewAnswer and kst_wait_event report them. }
  KST_EV_ANSWER = 1;
  KST_EV_CALLER_ID = 2;
  KST_EV_HOOK_ON = 3;
  KST_EV_HOOK_OFF = 4;
  KST_EV_DIAL_NUMBER = 5;
  KST_EV_RING = 6;
  KST_EV_LINE_DISCONNECT = 7;
  KST_EV_MISSED_CALL = 8;
  KST_EV_DEVICE_CONNECT = 9;
  KST_EV_DEVICE_DISCONNECT = 10;
  KST_EV_LINE_DISCONNECT_ALT = 20;
  KST_EV_ENCODED_CALLER = 30;
  KST_EV_UNKNOWN = 100;

  KST_ABSENT_NONE = 0;
  KST_ABSENT_UNAVAILABLE = 1;
  KST_ABSENT_PRIVATE = 2;

  KST_CHECKSUM_UNKNOWN = 0;
  KST_CHECKSUM_VALID = 1;
  KST_CHECKSUM_INVALID = 2;

  KST_ORIGIN_BOX = 0;          { a USB box attached to this PC }
  KST_ORIGIN_VIRTUAL_BOX = 1;  { a virtual box of this library }
  KST_ORIGIN_RELAY = 2;        { another PC's library, through the relay }

  KST_NUMBER_SIZE = 304;
  KST_RAW_SIZE = 256;
  KST_IDENTITY_SIZE = 256;
  KST_TEXT_SIZE = 64;

type
{$IFDEF MSWINDOWS}
  TKstWideString = WideString;
  TKstAnsiString = AnsiString;
  TKstUnicodeString = UnicodeString;
  { C long }
  TKstLong = LongInt;
{$ELSE}
  TKstWideString = PWideChar;
  TKstAnsiString = PAnsiChar;
  TKstUnicodeString = PWideChar;
  TKstLong = NativeInt;
{$ENDIF}
  PKstWideString = ^TKstWideString;
  PKstAnsiString = ^TKstAnsiString;
  { A WideString outside Windows, as kst_bstr_alloc makes it. }
  TKstBstr = PWideChar;

  TKstNumberBuffer = array[0..255] of Byte;

  TKstEvent = record
    code: Integer;
    device: Integer;
    line: Integer;
    value: Integer;
    number: array[0..KST_NUMBER_SIZE - 1] of AnsiChar;
    number_standard: array[0..KST_NUMBER_SIZE - 1] of AnsiChar;
    name: array[0..KST_NUMBER_SIZE - 1] of AnsiChar;
    number_absence: Integer;
    name_absence: Integer;
    month, day, hour, minute: Integer;
    has_date: Integer;
    checksum: Integer;
    timestamp_ms: Int64;
    raw_len: NativeUInt;
    raw: array[0..KST_RAW_SIZE - 1] of Byte;
    origin: Integer;
  end;
  PKstEvent = ^TKstEvent;

  TKstDevice = record
    number: Integer;
    identity: array[0..KST_IDENTITY_SIZE - 1] of AnsiChar;
  end;
  PKstDevice = ^TKstDevice;

  TKstFirmwareInfo = record
    serial: array[0..KST_TEXT_SIZE - 1] of AnsiChar;
    line: array[0..KST_TEXT_SIZE - 1] of AnsiChar;
    version: array[0..KST_TEXT_SIZE - 1] of AnsiChar;
  end;
  PKstFirmwareInfo = ^TKstFirmwareInfo;

  TKstMessageHandler = procedure(Utf8: PAnsiChar; User: Pointer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};

{ ---- The classic export table ---- }

procedure Select_Dev(Device: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function Dev_Count: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function GetVerDll(var Value: TKstWideString): PKstWideString; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function GetNewAnswer(Unused: Integer): SmallInt; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

procedure GetHockOff(var Device, Line: SmallInt); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetHockOn(var Device, Line, Third: SmallInt); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetAnswer(var Device, Line: SmallInt); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetMissedCall(var Device, Line, Third: SmallInt); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetLineDisconnect(var Device, Line: SmallInt); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetRing(var Device, Line, Third: SmallInt); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetDialNumber(var Device, Line: SmallInt; Number: PByte); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetDialNumber2(var Device, Line: SmallInt; Number: PByte); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetDeviceDisConnect(var Device: SmallInt); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetDeviceConnect(var Device, Second, Third: SmallInt); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetCallerID(var Device, Line: SmallInt; Number: PByte); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetCallerIDStandard(var Device, Line: SmallInt; Number: PByte); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function GetEncodeCaller(var Value: TKstWideString; var Device: SmallInt): PKstWideString; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function GetNewCode(var Text: TKstWideString): SmallInt; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

function Get_Setting(var Value: TKstAnsiString): PKstAnsiString; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function Set_Setting(const Data: TKstAnsiString): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function SetDefaultSetting(const Data: TKstAnsiString): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function Default_Factory: Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function GetFirmware_Ver(var Value: TKstWideString): PKstWideString; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function GetDeviceNumber: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function SetDeviceNumber(Number: Integer): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function GetLineStatus(var Value: TKstWideString): PKstWideString; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function GetVerDevice(var Value: TKstWideString): PKstWideString; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function Get_Line_NO(var Value: TKstWideString): PKstWideString; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function MakeStandardFormatFormData(var Value: TKstAnsiString;
  const Data: TKstAnsiString): PKstAnsiString; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

function SendLastCommandToNetwork(Host: PAnsiChar): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function SetCommunicationPort(Port: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure SetIpServer(Unused: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure TestDll; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

{ Kept for hosts that link them: they do nothing. }
procedure Set_Password(const Password: TKstUnicodeString); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function Network_Setting(A, B: Integer): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetOffline(A, B, C: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function GetOfflineData(A, B: Integer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetTransactionPOS(A, B, C, D, E, F, G, H: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetNextCMDString(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetNextCMD(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetListDevice; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function GetVerDeviceC(A: Integer): SmallInt; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetLastStatus(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetOfflineWithoutDeleteData(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetOfflineWithDontDeleteData(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function Save_Offline(A: Integer): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure GetOfflineWithDeleteData(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure ShowNumber_Info(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure SetSaveCallerIdAllNumber_Enable(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure SetSaveCallerIdAllNumber_Disable(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function Get_CMDToCom(A: Integer): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure SetLed(A, B, C: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure SendData(First: PByte; LastIndex: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function SendNumberToPosDevice(A, B, C, D, E, F, G, H, I, J, K, L: Integer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function SetModTestInit: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function SetNetworkInit: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function SetInit: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure ChangeProtocolString(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure TestSaveFile(A: Integer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function CIDR_Info: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function CIDR_SaveLine(A, B, C: Integer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function CIDR_PlayLine(A: Integer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function Get_Offline(A: Integer): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function ZQ_Print(A, B, C: Integer; const Text: TKstWideString): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function Send_CMDToCom(A: Integer): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function Tester_Enable(A: Integer): Byte; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

{ ---- The modern API (kestrune.h): UTF-8 texts, sized buffers, KST_E* errors ---- }

function kst_version: PAnsiChar; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_strerror(Code: Integer): PAnsiChar; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure kst_set_message_handler(Fn: TKstMessageHandler; User: Pointer); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_normalise_number(Text: PAnsiChar; Len: NativeUInt; Output: PAnsiChar;
  Cap: NativeUInt): TKstLong; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

function kst_bstr_alloc(Text: PWideChar; Units: Cardinal): TKstBstr; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure kst_bstr_free(Text: TKstBstr); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_bstr_len(Text: PWideChar): Cardinal; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_ansi_new(Bytes: PAnsiChar; Len: NativeUInt): PAnsiChar; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
procedure kst_ansi_release(Text: PAnsiChar); {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_ansi_len(Text: PAnsiChar): NativeUInt; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

function kst_relay_allow(List: PAnsiChar): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_relay_send(Host: PAnsiChar; Port: Integer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_relay_listener_off: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_relay_listening(Reason: PAnsiChar; Cap: NativeUInt): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

function kst_wait_event(Ev: PKstEvent; TimeoutMs: Integer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

function kst_devices(Devices: PKstDevice; Cap: NativeUInt): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_boxes_attached: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_select(Device: Integer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_firmware(Info: PKstFirmwareInfo): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_line_status(Output: PAnsiChar; Cap: NativeUInt): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_device_number: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_set_device_number(Number: Integer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_factory_default: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_settings_get(Output: PByte; Cap: NativeUInt): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_settings_set(Data: PByte; Len: NativeUInt; Defaults: Integer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

function kst_sim_enable: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_sim_plug(Identity: PAnsiChar): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_sim_unplug(Box: Integer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_sim_queue_message(Box: Integer; Msg: PByte; Len: NativeUInt): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_sim_offer_report(Box: Integer; Report: PByte): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_sim_set_reply(Box, CommandCode: Integer; Msg: PByte; Len: NativeUInt): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_sim_commands(Box: Integer; Output: PByte; MaxReports: NativeUInt): NativeUInt; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;
function kst_sim_play(Text: PAnsiChar; Len: NativeUInt; Name: PAnsiChar; ErrorText: PAnsiChar;
  ErrorCap: NativeUInt): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KestruneLib;

{ ---- AnsiString results, kept and released safely ---- }

{ The text of an AnsiString result (nil or a string the library returned) as
  a string of the host's own; the library's string is released and Value left
  nil. Never pass a string the host made itself. }
function KstTakeAnsi(var Value: TKstAnsiString): AnsiString;
{ Releases an AnsiString result the host does not keep and leaves Value nil. }
procedure KstReleaseAnsi(var Value: TKstAnsiString);
{ A telephone number's standard form (MakeStandardFormatFormData), as a string
  of the host's own. }
function KstStandardNumber(const Number: AnsiString): AnsiString;

implementation

function KstTakeAnsi(var Value: TKstAnsiString): AnsiString;
var
  Block: PAnsiChar;
begin
  { The variable lets go of the block before it is released, so neither the
    compiler's string handling nor a later call sees it again. }
  Block := PAnsiChar(Pointer(Value));
  Pointer(Value) := nil;
  if Block = nil then
    Result := ''
  else
  begin
    SetString(Result, Block, kst_ansi_len(Block));
    kst_ansi_release(Block);
  end;
end;

procedure KstReleaseAnsi(var Value: TKstAnsiString);
var
  Block: PAnsiChar;
begin
  Block := PAnsiChar(Pointer(Value));
  Pointer(Value) := nil;
  if Block <> nil then
    kst_ansi_release(Block);
end;

function KstStandardNumber(const Number: AnsiString): AnsiString;
var
  Standard: TKstAnsiString;
{$IFNDEF MSWINDOWS}
  Data: PAnsiChar;
{$ENDIF}
begin
  Pointer(Standard) := nil;
{$IFDEF MSWINDOWS}
  MakeStandardFormatFormData(Standard, Number);
{$ELSE}
  Data := kst_ansi_new(PAnsiChar(Number), Length(Number));
  MakeStandardFormatFormData(Standard, Data);
  kst_ansi_release(Data);
{$ENDIF}
  Result := KstTakeAnsi(Standard);
end;

end.

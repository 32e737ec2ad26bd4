// SPDX-License-Identifier: Apache-2.0
#pragma once
// The classic export table, under the names, argument order, widths and
// directions that existing hosts were written against. On 32-bit Windows each
// is stdcall and exported by DllKestrune.def under its plain name; a string
// result comes back through the result variable whose address is the first
// argument, and that address is also returned.
//
// Arguments named "result" are WideString (kst_bstr*) or AnsiString (char**)
// result variables; see kestrune.h for the ownership rules of both kinds.

#include <cstdint>

#include <kestrune/kestrune.h>

#define KST_CLASSIC(type) extern "C" KST_API type KST_CALL

// Working exports.
KST_CLASSIC(void) Select_Dev(std::int32_t device);
KST_CLASSIC(std::int32_t) Dev_Count();
KST_CLASSIC(kst_bstr*) GetVerDll(kst_bstr* result);
KST_CLASSIC(char**) Get_Setting(char** result);
KST_CLASSIC(std::uint8_t) Set_Setting(const char* data);
KST_CLASSIC(std::uint8_t) SetDefaultSetting(const char* data);
KST_CLASSIC(std::uint8_t) Default_Factory();
KST_CLASSIC(void) GetHockOff(std::int16_t* device, std::int16_t* line);
KST_CLASSIC(void) GetMissedCall(std::int16_t* device, std::int16_t* line, std::int16_t* third);
KST_CLASSIC(void) GetHockOn(std::int16_t* device, std::int16_t* line, std::int16_t* third);
KST_CLASSIC(void) GetAnswer(std::int16_t* device, std::int16_t* line);
KST_CLASSIC(void) GetLineDisconnect(std::int16_t* device, std::int16_t* line);
KST_CLASSIC(void) GetRing(std::int16_t* device, std::int16_t* line, std::int16_t* third);
KST_CLASSIC(void) GetDialNumber(std::int16_t* device, std::int16_t* line, std::uint8_t* number);
KST_CLASSIC(void) GetDialNumber2(std::int16_t* device, std::int16_t* line, std::uint8_t* number);
KST_CLASSIC(void) GetCallerID(std::int16_t* device, std::int16_t* line, std::uint8_t* number);
KST_CLASSIC(void) GetCallerIDStandard(std::int16_t* device, std::int16_t* line, std::uint8_t* number);
KST_CLASSIC(void) GetDeviceDisConnect(std::int16_t* device);
KST_CLASSIC(void) GetDeviceConnect(std::int16_t* device, std::int16_t* second, std::int16_t* third);
KST_CLASSIC(std::int16_t) GetNewAnswer(std::int32_t unused);
KST_CLASSIC(std::uint8_t) SendLastCommandToNetwork(const char* host);
KST_CLASSIC(kst_bstr*) GetFirmware_Ver(kst_bstr* result);
KST_CLASSIC(std::int32_t) GetDeviceNumber();
KST_CLASSIC(std::uint8_t) SetDeviceNumber(std::int32_t number);
KST_CLASSIC(kst_bstr*) GetLineStatus(kst_bstr* result);
KST_CLASSIC(kst_bstr*) GetEncodeCaller(kst_bstr* result, std::int16_t* device);
KST_CLASSIC(std::int16_t) GetNewCode(kst_bstr* text);
KST_CLASSIC(kst_bstr*) GetVerDevice(kst_bstr* result);
KST_CLASSIC(char**) MakeStandardFormatFormData(char** result, const char* data);
KST_CLASSIC(kst_bstr*) Get_Line_NO(kst_bstr* result);
KST_CLASSIC(std::int32_t) SetCommunicationPort(std::uint32_t port);
KST_CLASSIC(void) SetIpServer(std::int32_t unused);
KST_CLASSIC(void) TestDll();

// Exports kept for hosts that link them; they do nothing and touch no state.
KST_CLASSIC(void) Set_Password(const char16_t* password);
KST_CLASSIC(std::uint8_t) Network_Setting(std::int32_t, std::int32_t);
KST_CLASSIC(void) GetOffline(std::int32_t, std::int32_t, std::int32_t);
KST_CLASSIC(std::int32_t) GetOfflineData(std::int32_t, std::int32_t);
KST_CLASSIC(void) GetTransactionPOS(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                    std::int32_t, std::int32_t, std::int32_t, std::int32_t);
KST_CLASSIC(void) GetNextCMDString(std::int32_t);
KST_CLASSIC(void) GetNextCMD(std::int32_t);
KST_CLASSIC(void) GetListDevice();
KST_CLASSIC(std::int16_t) GetVerDeviceC(std::int32_t);
KST_CLASSIC(void) GetLastStatus(std::int32_t);
KST_CLASSIC(void) GetOfflineWithoutDeleteData(std::int32_t);
KST_CLASSIC(void) GetOfflineWithDontDeleteData(std::int32_t);
KST_CLASSIC(std::uint8_t) Save_Offline(std::int32_t);
KST_CLASSIC(void) GetOfflineWithDeleteData(std::int32_t);
KST_CLASSIC(void) ShowNumber_Info(std::int32_t);
KST_CLASSIC(void) SetSaveCallerIdAllNumber_Enable(std::int32_t);
KST_CLASSIC(void) SetSaveCallerIdAllNumber_Disable(std::int32_t);
KST_CLASSIC(std::uint8_t) Get_CMDToCom(std::int32_t);
KST_CLASSIC(void) SetLed(std::int32_t, std::int32_t, std::int32_t);
KST_CLASSIC(void) SendData(const std::uint8_t* first, std::int32_t lastIndex);
KST_CLASSIC(std::int32_t) SendNumberToPosDevice(std::int32_t, std::int32_t, std::int32_t,
                                                std::int32_t, std::int32_t, std::int32_t,
                                                std::int32_t, std::int32_t, std::int32_t,
                                                std::int32_t, std::int32_t, std::int32_t);
KST_CLASSIC(std::int32_t) SetModTestInit();
KST_CLASSIC(std::int32_t) SetNetworkInit();
KST_CLASSIC(std::int32_t) SetInit();
KST_CLASSIC(void) ChangeProtocolString(std::int32_t);
KST_CLASSIC(void) TestSaveFile(std::int32_t);
KST_CLASSIC(std::int32_t) CIDR_Info();
KST_CLASSIC(std::int32_t) CIDR_SaveLine(std::int32_t, std::int32_t, std::int32_t);
KST_CLASSIC(std::int32_t) CIDR_PlayLine(std::int32_t);
KST_CLASSIC(std::uint8_t) Get_Offline(std::int32_t);
KST_CLASSIC(std::uint8_t) ZQ_Print(std::int32_t, std::int32_t, std::int32_t, const std::uint16_t* text);
KST_CLASSIC(std::uint8_t) Send_CMDToCom(std::int32_t);
KST_CLASSIC(std::uint8_t) Tester_Enable(std::int32_t);

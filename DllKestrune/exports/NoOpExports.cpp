// SPDX-License-Identifier: Apache-2.0
// Exports that existing hosts link against but that do nothing: they never
// start the library, touch no state and read no argument. Those with a result
// return 0.
#include "DllKestrune/ClassicExports.h"

using I = std::int32_t;

KST_CLASSIC(void) Set_Password(const char16_t*) {}
KST_CLASSIC(std::uint8_t) Network_Setting(I, I) { return 0; }
KST_CLASSIC(void) GetOffline(I, I, I) {}
KST_CLASSIC(I) GetOfflineData(I, I) { return 0; }
KST_CLASSIC(void) GetTransactionPOS(I, I, I, I, I, I, I, I) {}
KST_CLASSIC(void) GetNextCMDString(I) {}
KST_CLASSIC(void) GetNextCMD(I) {}
KST_CLASSIC(void) GetListDevice() {}
KST_CLASSIC(std::int16_t) GetVerDeviceC(I) { return 0; }
KST_CLASSIC(void) GetLastStatus(I) {}
KST_CLASSIC(void) GetOfflineWithoutDeleteData(I) {}
KST_CLASSIC(void) GetOfflineWithDontDeleteData(I) {}
KST_CLASSIC(std::uint8_t) Save_Offline(I) { return 0; }
KST_CLASSIC(void) GetOfflineWithDeleteData(I) {}
KST_CLASSIC(void) ShowNumber_Info(I) {}
KST_CLASSIC(void) SetSaveCallerIdAllNumber_Enable(I) {}
KST_CLASSIC(void) SetSaveCallerIdAllNumber_Disable(I) {}
KST_CLASSIC(std::uint8_t) Get_CMDToCom(I) { return 0; }
KST_CLASSIC(void) SetLed(I, I, I) {}
KST_CLASSIC(void) SendData(const std::uint8_t*, I) {}
KST_CLASSIC(I) SendNumberToPosDevice(I, I, I, I, I, I, I, I, I, I, I, I) { return 0; }
KST_CLASSIC(I) SetModTestInit() { return 0; }
KST_CLASSIC(I) SetNetworkInit() { return 0; }
KST_CLASSIC(I) SetInit() { return 0; }
KST_CLASSIC(void) ChangeProtocolString(I) {}
KST_CLASSIC(void) TestSaveFile(I) {}
KST_CLASSIC(I) CIDR_Info() { return 0; }
KST_CLASSIC(I) CIDR_SaveLine(I, I, I) { return 0; }
KST_CLASSIC(I) CIDR_PlayLine(I) { return 0; }
KST_CLASSIC(std::uint8_t) Get_Offline(I) { return 0; }
KST_CLASSIC(std::uint8_t) ZQ_Print(I, I, I, const std::uint16_t*) { return 0; }
KST_CLASSIC(std::uint8_t) Send_CMDToCom(I) { return 0; }
KST_CLASSIC(std::uint8_t) Tester_Enable(I) { return 0; }

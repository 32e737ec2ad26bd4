// SPDX-License-Identifier: Apache-2.0
/*
 * DllKestrune.h: the classic export table of DllKestrune.dll for C and C++
 * hosts (and of libkestrune on Linux and macOS, under the same names).
 *
 * Link with the import library (MinGW: libDllKestrune.dll.a, MSVC:
 * DllKestrune.lib), or load the DLL with LoadLibrary and take the functions
 * by their plain names. The modern API (kst_ functions) is in
 * <kestrune/kestrune.h>, which this header includes.
 *
 * Calling convention: stdcall on 32-bit Windows (KST_CALL), the platform's C
 * convention elsewhere. The DLL exports each function under its plain name;
 * the import libraries map the decorated name a stdcall caller asks for
 * (_Name@N) onto it.
 *
 * A process takes events either with the classic GetNewAnswer and the getter
 * for the code it returns, or with kst_wait_event; both take from one queue.
 *
 * String kinds
 * ------------
 * WideString (kst_widestring): on Windows a BSTR of oleaut32: UTF-16 text with
 *   its length in bytes in the 4 bytes before it; NULL is the empty text.
 *   Outside Windows the same layout, made with kst_bstr_alloc and freed with
 *   kst_bstr_free.
 *   - As a result: the function's first argument is the address of the
 *     host's variable, and the function returns that address. The variable
 *     must hold NULL or a valid WideString: the library frees the old value,
 *     then stores a new one (NULL for empty text). The host frees what it
 *     receives (SysFreeString; kst_bstr_free elsewhere).
 *   - As an argument by value: only read, never freed.
 *
 * AnsiString (char *): 8-bit text in the system ANSI code page (Latin-1
 *   outside Windows), preceded by a 12-byte header (16-bit code page, 16-bit
 *   element size 1, 32-bit reference count, 32-bit length) and followed by a
 *   NUL; NULL is the empty string. It is the layout of a Delphi AnsiString, so
 *   Delphi hosts pass theirs as they are. A C or C++ host makes one with
 *   kst_ansi_new (reference count 1) and releases it with kst_ansi_release.
 *   - As an argument by value (Set_Setting, SetDefaultSetting,
 *     MakeStandardFormatFormData): only read; its count is never touched.
 *   - As a result (Get_Setting, MakeStandardFormatFormData): the first
 *     argument is the address of the host's variable, which must hold NULL,
 *     a string the library returned earlier, or a string of the host's own
 *     (left as it is). The library stores a string of its own with reference
 *     count -1: never count or free it yourself; pass it back as the old
 *     value of a later result variable or to kst_ansi_release, and the
 *     library frees it.
 *
 * Plain text: SendLastCommandToNetwork takes a NUL-terminated 8-bit host
 *   name or address.
 *
 * Number buffers: GetCallerID, GetCallerIDStandard, GetDialNumber and
 *   GetDialNumber2 write the number's bytes (at most 255) from the buffer's
 *   first byte on, with no terminating NUL and nothing else written: pass a
 *   zeroed buffer of 256 bytes.
 *
 * 16-bit out-arguments (device, line, ...): written only when the current
 *   event is of the getter's kind; otherwise they keep what they held.
 */
#ifndef KESTRUNE_DLLKESTRUNE_H
#define KESTRUNE_DLLKESTRUNE_H

#include <stdint.h>

#include <kestrune/kestrune.h>

#if defined(_WIN32)
#include <windows.h>
#include <oleauto.h>
typedef BSTR kst_widestring;
typedef OLECHAR kst_widechar;
#else
typedef kst_bstr kst_widestring;
typedef uint16_t kst_widechar;
#endif

/* UnicodeString: the AnsiString layout with 16-bit elements (code page 1200). */
#ifdef __cplusplus
typedef char16_t kst_unicodechar;
#else
typedef uint16_t kst_unicodechar;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Event codes of GetNewAnswer: the KST_EV_* codes of <kestrune/kestrune.h>. */

/* Boxes. Device numbers select the box that commands go to (1 at load). */
KST_API void KST_CALL Select_Dev(int32_t device);
KST_API int32_t KST_CALL Dev_Count(void);

/* The library's version text ("ZQ-Dll-1402.09.27"). */
KST_API kst_widestring* KST_CALL GetVerDll(kst_widestring* result);

/* The code of the oldest waiting event (KST_EV_*), or 0 when none; the
 * argument is not read. For every code but KST_EV_CALLER_ID the event becomes
 * the current one that the getters below read; GetCallerID and
 * GetCallerIDStandard take a caller-ID event themselves. After kst_wait_event
 * (which takes the event whole, number included) call neither of them: each
 * takes the next event from the queue, whatever its code. */
KST_API int16_t KST_CALL GetNewAnswer(int32_t unused);

/* Getters of the current event. */
KST_API void KST_CALL GetHockOff(int16_t* device, int16_t* line);
KST_API void KST_CALL GetHockOn(int16_t* device, int16_t* line, int16_t* third);
KST_API void KST_CALL GetAnswer(int16_t* device, int16_t* line);
KST_API void KST_CALL GetMissedCall(int16_t* device, int16_t* line, int16_t* third);
KST_API void KST_CALL GetLineDisconnect(int16_t* device, int16_t* line);
KST_API void KST_CALL GetRing(int16_t* device, int16_t* line, int16_t* third);
KST_API void KST_CALL GetDialNumber(int16_t* device, int16_t* line, uint8_t* number);
KST_API void KST_CALL GetDialNumber2(int16_t* device, int16_t* line, uint8_t* number);
KST_API void KST_CALL GetDeviceDisConnect(int16_t* device);
/* Writes 0 through second and third first, always. */
KST_API void KST_CALL GetDeviceConnect(int16_t* device, int16_t* second, int16_t* third);
/* Take the waiting caller-ID event: the number as received, or in its
 * standard form (digits only, the national trunk prefix restored). They take
 * the head of the queue, not the current event; a host of kst_wait_event reads
 * ev.number and ev.number_standard instead. */
KST_API void KST_CALL GetCallerID(int16_t* device, int16_t* line, uint8_t* number);
KST_API void KST_CALL GetCallerIDStandard(int16_t* device, int16_t* line, uint8_t* number);
/* Caller-ID data that could not be decoded, as a list of decimal bytes. */
KST_API kst_widestring* KST_CALL GetEncodeCaller(kst_widestring* result, int16_t* device);
/* Takes the oldest raw device message as text into *text: 1, or 0 when none. */
KST_API int16_t KST_CALL GetNewCode(kst_widestring* text);

/* Box commands (to the selected box); they wait for its answer. */
KST_API char** KST_CALL Get_Setting(char** result);
KST_API uint8_t KST_CALL Set_Setting(const char* data);
KST_API uint8_t KST_CALL SetDefaultSetting(const char* data);
KST_API uint8_t KST_CALL Default_Factory(void);
KST_API kst_widestring* KST_CALL GetFirmware_Ver(kst_widestring* result);
KST_API int32_t KST_CALL GetDeviceNumber(void);
KST_API uint8_t KST_CALL SetDeviceNumber(int32_t number);
KST_API kst_widestring* KST_CALL GetLineStatus(kst_widestring* result);
/* The texts stored by the latest GetFirmware_Ver; no exchange with the box. */
KST_API kst_widestring* KST_CALL GetVerDevice(kst_widestring* result);
KST_API kst_widestring* KST_CALL Get_Line_NO(kst_widestring* result);

/* A telephone number's standard form, as an AnsiString. */
KST_API char** KST_CALL MakeStandardFormatFormData(char** result, const char* data);

/* The event relay: forward the current event to host; set the relay port
 * (the lower 16 bits; 9022 at load) and return it; start the listener (the
 * argument is not read). */
KST_API uint8_t KST_CALL SendLastCommandToNetwork(const char* host);
KST_API int32_t KST_CALL SetCommunicationPort(uint32_t port);
KST_API void KST_CALL SetIpServer(int32_t unused);

/* Shows a message box; does not start the library. */
KST_API void KST_CALL TestDll(void);

/* Kept for hosts that link them: they do nothing, and a result has no
 * meaning. */
KST_API void KST_CALL Set_Password(const kst_unicodechar* password);
KST_API uint8_t KST_CALL Network_Setting(int32_t, int32_t);
KST_API void KST_CALL GetOffline(int32_t, int32_t, int32_t);
KST_API int32_t KST_CALL GetOfflineData(int32_t, int32_t);
KST_API void KST_CALL GetTransactionPOS(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t);
KST_API void KST_CALL GetNextCMDString(int32_t);
KST_API void KST_CALL GetNextCMD(int32_t);
KST_API void KST_CALL GetListDevice(void);
KST_API int16_t KST_CALL GetVerDeviceC(int32_t);
KST_API void KST_CALL GetLastStatus(int32_t);
KST_API void KST_CALL GetOfflineWithoutDeleteData(int32_t);
KST_API void KST_CALL GetOfflineWithDontDeleteData(int32_t);
KST_API uint8_t KST_CALL Save_Offline(int32_t);
KST_API void KST_CALL GetOfflineWithDeleteData(int32_t);
KST_API void KST_CALL ShowNumber_Info(int32_t);
KST_API void KST_CALL SetSaveCallerIdAllNumber_Enable(int32_t);
KST_API void KST_CALL SetSaveCallerIdAllNumber_Disable(int32_t);
KST_API uint8_t KST_CALL Get_CMDToCom(int32_t);
KST_API void KST_CALL SetLed(int32_t, int32_t, int32_t);
KST_API void KST_CALL SendData(const uint8_t* first, int32_t lastIndex);
KST_API int32_t KST_CALL SendNumberToPosDevice(int32_t, int32_t, int32_t, int32_t, int32_t,
                                               int32_t, int32_t, int32_t, int32_t, int32_t,
                                               int32_t, int32_t);
KST_API int32_t KST_CALL SetModTestInit(void);
KST_API int32_t KST_CALL SetNetworkInit(void);
KST_API int32_t KST_CALL SetInit(void);
KST_API void KST_CALL ChangeProtocolString(int32_t);
KST_API void KST_CALL TestSaveFile(int32_t);
KST_API int32_t KST_CALL CIDR_Info(void);
KST_API int32_t KST_CALL CIDR_SaveLine(int32_t, int32_t, int32_t);
KST_API int32_t KST_CALL CIDR_PlayLine(int32_t);
KST_API uint8_t KST_CALL Get_Offline(int32_t);
KST_API uint8_t KST_CALL ZQ_Print(int32_t, int32_t, int32_t, const kst_widechar* text);
KST_API uint8_t KST_CALL Send_CMDToCom(int32_t);
KST_API uint8_t KST_CALL Tester_Enable(int32_t);

#ifdef __cplusplus
}
#endif

#endif /* KESTRUNE_DLLKESTRUNE_H */

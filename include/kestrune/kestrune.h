// SPDX-License-Identifier: Apache-2.0
/*
 * Kestrune: USB caller-ID boxes for host programs.
 *
 * The modern C API. Every text is UTF-8 unless said otherwise; every buffer
 * comes with its size; failures are negative KST_E* codes.
 *
 * Calling convention: on 32-bit Windows every function here is stdcall
 * (KST_CALL), exported under its plain name, as Windows APIs are; a Pascal or
 * .NET host declares it that way. Elsewhere it is the platform's C convention.
 *
 * Thread safety: every function may be called from any thread at any time.
 */
#ifndef KESTRUNE_KESTRUNE_H
#define KESTRUNE_KESTRUNE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KST_CALL __stdcall
#define KST_API
#else
#define KST_CALL
#define KST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The version of this header. kst_version() tells the version of the library
 * actually loaded, which may be newer: a host that needs a function marked
 * "Since 1.1." checks both, e.g.
 *   #if KST_VERSION >= KST_MAKE_VERSION(1, 1, 0)
 * Within a major version, functions are only ever added, never changed.
 */
#define KST_VERSION_MAJOR 1
#define KST_VERSION_MINOR 1
#define KST_VERSION_PATCH 0
#define KST_MAKE_VERSION(major, minor, patch) (((major) << 24) | ((minor) << 8) | (patch))
#define KST_VERSION KST_MAKE_VERSION(KST_VERSION_MAJOR, KST_VERSION_MINOR, KST_VERSION_PATCH)

/* Error codes: every function that fails returns one of these (kst_strerror
 * names each). */
#define KST_OK 0
#define KST_EINVAL (-1)  /* an argument is out of range or a required pointer is NULL */
#define KST_ENOSPC (-2)  /* the caller's buffer is too small */
#define KST_ETIMEDOUT (-3)  /* nothing came in time: no event, or no reply from the box */
#define KST_ESTATE (-4)     /* not now: the library has started, or virtual boxes are not enabled */
#define KST_EREFUSED (-5)     /* the box answered, but not with a confirmation */
#define KST_EUNREACHABLE (-6) /* the relay peer could not be reached */

/* A short English text for a KST_* code ("the caller's buffer is too small"),
 * and "unknown error code" for a number that is none of them. The text is
 * static; the call never fails and does not start the library. */
/* Since 1.1. */
KST_API const char* KST_CALL kst_strerror(int code);

/* The library's version, "major.minor.patch". The text is static. */
/* Since 1.0. */
KST_API const char* KST_CALL kst_version(void);

/*
 * Every text the library would show in a message box ("Error Code: 2", ...)
 * goes to fn instead, with user passed back. On Windows the modal message box
 * is shown only while no handler is set; elsewhere, without a handler, the text
 * goes to standard error. fn may be called from any of the library's threads,
 * also several at once, and the library waits until it returns. NULL removes
 * the handler.
 */
typedef void(KST_CALL* kst_message_handler)(const char* utf8, void* user);
/* Since 1.0. */
KST_API void KST_CALL kst_set_message_handler(kst_message_handler fn, void* user);

/*
 * The standard form of a telephone number (digits only; empty for fewer than
 * three digits). in holds len bytes of any content. Writes the digits and a
 * terminating NUL into out, and returns the number of digits; KST_ENOSPC when
 * cap cannot hold them and the NUL (nothing is written then), KST_EINVAL for a
 * NULL in with len > 0 or a NULL out.
 */
/* Since 1.0. */
KST_API long KST_CALL kst_normalise_number(const char* in, size_t len, char* out, size_t cap);

/*
 * String kinds of the classic export table outside Windows.
 *
 * WideString: UTF-16 text with its length in bytes in the 4 bytes before it
 * (the BSTR layout); NULL is the empty text. A classic export that returns a
 * WideString releases the variable's old value with kst_bstr_free and stores
 * a new one (NULL for empty); the host releases what it receives with
 * kst_bstr_free.
 */
typedef uint16_t* kst_bstr;
/* Since 1.0. */
KST_API kst_bstr KST_CALL kst_bstr_alloc(const uint16_t* text, uint32_t units);
/* Since 1.0. */
KST_API void KST_CALL kst_bstr_free(kst_bstr text);
/* Length in UTF-16 units; 0 for NULL. */
/* Since 1.0. */
KST_API uint32_t KST_CALL kst_bstr_len(const uint16_t* text);

/*
 * AnsiString: 8-bit text preceded by a 12-byte header (16-bit code page,
 * 16-bit element size 1, 32-bit reference count, 32-bit length) and followed
 * by a NUL; NULL is the empty string.
 *
 * kst_ansi_new makes a string as a host's own (reference count 1);
 * kst_ansi_release drops one reference from it and frees it at 0.
 *
 * A classic export that returns an AnsiString stores a string of the
 * library's own with reference count -1: never count or free it yourself.
 * Hand it back as the old value of a later result variable, or pass it to
 * kst_ansi_release, and the library frees it; what is left is freed when the
 * library is unloaded. The library never frees, writes into or counts a
 * string it did not make: an old value it does not know is left as it is,
 * and string arguments are only read.
 */
/* Since 1.0. */
KST_API char* KST_CALL kst_ansi_new(const char* bytes, size_t len);
/* Since 1.0. */
KST_API void KST_CALL kst_ansi_release(char* text);
/* Length in bytes; 0 for NULL. */
/* Since 1.0. */
KST_API size_t KST_CALL kst_ansi_len(const char* text);

/*
 * ---------------------------------------------------------------------------
 * Event relay
 * ---------------------------------------------------------------------------
 *
 * The relay listener queues only lines that come from allowed peers; a
 * connection from any other peer is closed before anything is read from it.
 * At load the allowed peers are loopback, private and link-local networks:
 *   127.0.0.0/8, ::1, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16,
 *   169.254.0.0/16, fc00::/7, fe80::/10
 *
 * kst_relay_allow replaces that list. list holds addresses ("192.0.2.7",
 * "2001:db8::1") and networks in CIDR form ("192.0.2.0/24", "2001:db8::/32"),
 * separated by commas and/or blanks; "*" allows every peer, and a list with no
 * entry allows none. An IPv4 peer that reaches the listener as an
 * IPv4-mapped IPv6 address is judged by its IPv4 address. The list applies to
 * connections accepted after the call, and may be set before the library
 * starts.
 *
 * Returns KST_OK, or KST_EINVAL for NULL or a list with an entry that is none
 * of the above; the old list then stays.
 */
/* Since 1.0. */
KST_API int KST_CALL kst_relay_allow(const char* list);

/*
 * The listener starts with the library and listens on the relay port (9022
 * unless SetCommunicationPort changed it) on every interface, as classic hosts
 * expect. It queues only plausible records (an event record and the 7-digit
 * tag), at most 20 a second from one peer after a burst of 100, and at most
 * 1000 relayed events at a time, so that the boxes' own events always find
 * room in the queue.
 *
 * kst_relay_listener_off: a host that does not want events from other PCs
 * calls it before the library starts (before the first working call), and
 * the library then does not listen; SetIpServer still starts the listener.
 * Returns KST_OK, or KST_ESTATE once the library has started. It does not
 * start the library.
 */
/* Since 1.0. */
KST_API int KST_CALL kst_relay_listener_off(void);

/*
 * Whether the listener listens: returns the TCP port it listens on (1 to
 * 65535), or 0 when it does not, and then writes why into reason (UTF-8,
 * NUL-terminated, cut to cap; reason may be NULL): "the library has not
 * started", "turned off", or the system's reason for a port it could not
 * listen on (such as "Address already in use"). It does not start the
 * library.
 */
/* Since 1.0. */
KST_API int KST_CALL kst_relay_listening(char* reason, size_t cap);

/* ------------------------------------------------------------------------ */
/*
 * Virtual boxes: caller-ID boxes simulated inside the library, for tests,
 * demonstrations and host development without hardware. Once enabled they
 * take the place of USB boxes entirely: the library finds, polls and sends
 * commands to them exactly as it does to real ones.
 *
 * A box sends the device messages queued for it, 7 bytes a feature report,
 * numbering its reports 1..255 and then 1 again, and offers each report until
 * the library acknowledges it with an all-zero report. Any other report
 * written to a box is a command; the box keeps it and answers with a reply
 * message. Unless told otherwise (kst_sim_set_reply) it answers, by command
 * code: 1 firmware: code 180 with a 10-byte payload (serial = the box id in
 * 3 bytes, line count 4, version bytes 14 02 09 27 00 01 hexadecimal); 4 read
 * settings: 181 with its 48-byte settings block; 5 and 10 write a settings or
 * default-settings block: 184; 6 read device number: 182 with one byte (1
 * until written); 7 write device number: 183; 8 factory default: 185; 9 line
 * status: 186 with one byte per line (1 1 1 1); any other code: no reply.
 */

/* Before the library starts (before the first working export): virtual boxes
 * replace USB boxes for the life of the process. 0 (also when already
 * enabled), or KST_ESTATE once the library has started. */
/* Since 1.0. */
KST_API int KST_CALL kst_sim_enable(void);
/* Attaches a box with this identity (NULL or empty: one of its own); it
 * appears at the next discovery pass. Returns its id (> 0); KST_EINVAL when a
 * box with that identity is attached, KST_ESTATE when not enabled. */
/* Since 1.0. */
KST_API int KST_CALL kst_sim_plug(const char* identity);
/* Pulls a box out. 0, or KST_EINVAL for a box that is not attached. The calls
 * below return KST_EINVAL for such a box too, and KST_ESTATE when virtual
 * boxes are not enabled. */
/* Since 1.0. */
KST_API int KST_CALL kst_sim_unplug(int box);
/* The box delivers this device message (len >= 1 bytes, sent as given), 7
 * bytes a report, numbering its reports 1..255 (then 1 again) and offering
 * each report until it is acknowledged. 0 or an error. */
/* Since 1.0. */
KST_API int KST_CALL kst_sim_queue_message(int box, const unsigned char* msg, size_t len);
/* Raw mode: reads return exactly this report until the box is acknowledged;
 * then the stream resumes. 0 or an error. */
/* Since 1.0. */
KST_API int KST_CALL kst_sim_offer_report(int box, const unsigned char report[9]);
/* The device message the box sends after it receives a command with this
 * code (0..255); len 0: the box stays silent. 0 or an error. */
/* Since 1.0. */
KST_API int KST_CALL kst_sim_set_reply(int box, int command_code, const unsigned char* msg,
                                       size_t len);
/* Copies the 8-byte command reports the box has received, oldest first, into
 * out (room for max_reports of them; out may be NULL when max_reports is 0).
 * Returns how many the box holds, which may be more than were copied; 0 for a
 * box that is not attached or when virtual boxes are not enabled. */
/* Since 1.0. */
KST_API size_t KST_CALL kst_sim_commands(int box, unsigned char* out, size_t max_reports);
/* Plays a scenario on the virtual boxes, from now on, on a thread of the
 * library's own, stopping one that is playing. text holds len bytes in the
 * scenario format (README.md: one timed step per line: plug, ring, callerid,
 * wait, ...); name stands for it in errors. Returns KST_OK; KST_EINVAL for a
 * text that is no scenario, with "name:line: reason" NUL-terminated in error
 * (cut to error_cap; error may be NULL); KST_ESTATE when virtual boxes are not
 * enabled. Setting KESTRUNE_SIMULATOR=<file> in the environment of any host
 * does the same from the library's start on, with no call at all; a file with
 * errors is then reported as a message, and USB boxes stay in use. */
/* Since 1.0. */
KST_API int KST_CALL kst_sim_play(const char* text, size_t len, const char* name, char* error,
                                  size_t error_cap);
/* ------------------------------------------------------------------------ */

/*
 * Events, taken whole.
 *
 * kst_wait_event blocks until an event is queued or timeout_ms passes (a
 * negative timeout waits without limit); it is woken by the event's arrival,
 * never by polling. It takes the event as GetNewAnswer and the caller-ID
 * getters together would: the event leaves the queue and becomes the current
 * event that the classic getters of the current event (GetRing, GetHockOn, ...)
 * and SendLastCommandToNetwork read. GetCallerID and GetCallerIDStandard are
 * not among them: they take the next event from the queue themselves, whatever
 * its code, so after kst_wait_event the caller's number is read from
 * ev.number and ev.number_standard, never through them. A process
 * uses either kst_wait_event or GetNewAnswer to take events, not both: each
 * takes from the same queue. Returns KST_OK with *ev filled, KST_ETIMEDOUT,
 * or KST_EINVAL for a NULL ev. The first call starts the library.
 *
 * The raw-message log, which classic hosts read with GetNewCode, is not taken
 * from by kst_wait_event. It keeps every device message and relayed line up to
 * 10000 entries and 1 MB, then drops new ones, so its memory stays within that
 * bound: a host that does not read it need do nothing about it.
 */
#define KST_EV_ANSWER 1
#define KST_EV_CALLER_ID 2
#define KST_EV_HOOK_ON 3
#define KST_EV_HOOK_OFF 4
#define KST_EV_DIAL_NUMBER 5
#define KST_EV_RING 6
#define KST_EV_LINE_DISCONNECT 7
#define KST_EV_MISSED_CALL 8
#define KST_EV_DEVICE_CONNECT 9
#define KST_EV_DEVICE_DISCONNECT 10
#define KST_EV_LINE_DISCONNECT_ALT 20
#define KST_EV_ENCODED_CALLER 30 /* caller-ID or digit data that could not be decoded */
#define KST_EV_UNKNOWN 100

#define KST_ABSENT_NONE 0
#define KST_ABSENT_UNAVAILABLE 1 /* 'O': out of area or unavailable */
#define KST_ABSENT_PRIVATE 2     /* 'P': withheld by the caller */

#define KST_ORIGIN_BOX 0         /* a USB box attached to this PC */
#define KST_ORIGIN_VIRTUAL_BOX 1 /* a virtual box of this library */
#define KST_ORIGIN_RELAY 2       /* another PC's library, through the relay */

#define KST_CHECKSUM_UNKNOWN 0 /* no FSK data, or the data ends before its checksum */
#define KST_CHECKSUM_VALID 1
#define KST_CHECKSUM_INVALID 2

#define KST_NUMBER_SIZE 304 /* room for 100 bytes of number as UTF-8, and the NUL */
#define KST_RAW_SIZE 256

typedef struct kst_event {
  int code;   /* KST_EV_*, as GetNewAnswer reports it; 0 for a code of no known kind */
  int device; /* the box's device number (for a relayed event: the sender's) */
  int line;   /* -1 for events without a line */
  int value;  /* the third value of GetRing; 0 otherwise */
  char number[KST_NUMBER_SIZE];          /* caller ID as received, or the dialled digits */
  char number_standard[KST_NUMBER_SIZE]; /* the caller ID's normalised form */
  char name[KST_NUMBER_SIZE];            /* the caller's name, where the data carried one */
  int number_absence;                    /* KST_ABSENT_* */
  int name_absence;                      /* KST_ABSENT_* */
  int month, day, hour, minute;          /* as the caller-ID data carried them; 0 if absent */
  int has_date;
  int checksum;                          /* KST_CHECKSUM_* */
  int64_t timestamp_ms;                  /* when it was queued, in ms of a monotonic clock */
  size_t raw_len;                        /* the record's length; bytes beyond */
  unsigned char raw[KST_RAW_SIZE];       /* KST_RAW_SIZE are not copied */
  int origin;                            /* KST_ORIGIN_*: where the event comes from */
} kst_event;

/* Since 1.0. */
KST_API int KST_CALL kst_wait_event(kst_event* ev, int timeout_ms);

/* ------------------------------------------------------------------------ */
/*
 * Boxes and their commands.
 *
 * Commands go to the selected box (device number 1 at load) and wait for its
 * reply on the calling thread: 1 s, 5 s for reading the settings, and about
 * 9 s for writing them. They return KST_ETIMEDOUT when the box did not answer
 * in time (no box behind the number, a box pulled out, a silent box).
 * Commands from several threads run one after another, each with its own
 * reply, the classic exports' commands included. Every call here starts the
 * library.
 */
#define KST_IDENTITY_SIZE 256
typedef struct kst_device {
  int number;                       /* the device number of its events and commands */
  char identity[KST_IDENTITY_SIZE]; /* stays the same while the box stays attached */
} kst_device;

/* The boxes attached as of the latest discovery pass (every 200 ms): copies up
 * to cap of them into out (out may be NULL when cap is 0) and returns how many
 * there are. */
/* Since 1.0. */
KST_API int KST_CALL kst_devices(kst_device* out, size_t cap);
/* How many caller-ID boxes the system lists right now, asked directly. It
 * does not start the library, so virtual boxes may still be enabled after it
 * (the CLI's monitor plays its demo when this is 0). */
/* Since 1.0. */
KST_API int KST_CALL kst_boxes_attached(void);
/* Selects the box that commands go to: KST_OK, or KST_EINVAL outside 1..100. */
/* Since 1.0. */
KST_API int KST_CALL kst_select(int device);

#define KST_TEXT_SIZE 64
typedef struct kst_firmware_info {
  char serial[KST_TEXT_SIZE];  /* "ZQ_Cid" and the serial number */
  char line[KST_TEXT_SIZE];    /* " Line:" and the number of lines */
  char version[KST_TEXT_SIZE]; /* twelve version digits */
} kst_firmware_info;
/* Asks the selected box for its firmware version and serial number. */
/* Since 1.0. */
KST_API int KST_CALL kst_firmware(kst_firmware_info* out);
/* The status of each line, as decimal digits joined, NUL-terminated in out. */
/* Since 1.0. */
KST_API int KST_CALL kst_line_status(char* out, size_t cap);
/* The box's device number (0..255), or an error. */
/* Since 1.0. */
KST_API int KST_CALL kst_device_number(void);
/* Stores a new device number (0..255) in the box. */
/* Since 1.0. */
KST_API int KST_CALL kst_set_device_number(int number);
/* Restores the box's factory settings. */
/* Since 1.0. */
KST_API int KST_CALL kst_factory_default(void);
/* Reads the box's settings block into out; returns its length (48 for a
 * box's block), KST_ENOSPC when cap is smaller, or an error. */
/* Since 1.0. */
KST_API int KST_CALL kst_settings_get(unsigned char* out, size_t cap);
/* Writes len bytes of settings (1 to 48 are sent; a shorter block is padded
 * with zeros) as the settings, or with defaults != 0 as the default settings.
 * KST_EINVAL for no bytes at all; KST_EREFUSED when a block was not
 * confirmed; the blocks before it stay written. */
/* Since 1.0. */
KST_API int KST_CALL kst_settings_set(const unsigned char* data, size_t len, int defaults);

/* Forwards the current event (the one last taken) to the relay listener of
 * host (a name or an address, UTF-8) at port (0: the relay port, 9022 unless
 * SetCommunicationPort changed it). KST_OK once the line is delivered, or
 * KST_EUNREACHABLE. Waits up to 3 s for the connection. */
/* Since 1.0. */
KST_API int KST_CALL kst_relay_send(const char* host, int port);

#ifdef __cplusplus
}
#endif

#endif /* KESTRUNE_KESTRUNE_H */

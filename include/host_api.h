/* Services of the simulation host that a block library calls.
 *
 * Calling convention (the same for every routine declared here and for every
 * routine that a block library exports to the host):
 *   - every ordinary argument is passed by reference;
 *   - integers are 64-bit signed (int64_t); reals are doubles; logicals kept in
 *     host storage are the integers 1 (true) and 0 (false);
 *   - a text argument is a pointer to a fixed-length, blank-padded field; its
 *     length in characters follows as an extra int64_t passed BY VALUE after the
 *     last ordinary argument, one per text argument, in the order of the text
 *     arguments. Output text is blank-padded to the field length; input text is
 *     read up to a NUL byte or the field length, whichever comes first;
 *   - a "status" or "error count" argument is a counter that the service
 *     increases on failure; it is never reset by the service;
 *   - nothing is thrown across this interface.
 *
 * Host storage HUV_PLEX is one array of 64-bit words that never moves while the
 * process runs. A handle is the one-based word position of an integer or double
 * array (element i of an array with handle h is HUV_PLEX[h + i - 2] in C terms),
 * or the one-based byte position of a text array. Handle 0 means "no array".
 */
#ifndef FURNACE_HOST_API_H
#define FURNACE_HOST_API_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(FURNACE_HOST_BUILD)
#define HOST_API __declspec(dllexport)
#elif defined(FURNACE_HOST_BOUND_AT_LOAD)
/* A library that finds the services in whichever module of the process
 * exports them, by name when it is loaded, instead of importing them from one
 * DLL named at link time (the block library does so). */
#define HOST_API
#else
#define HOST_API __declspec(dllimport)
#endif
#else
#define HOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Length of a text argument, passed by value after the ordinary arguments. */
typedef int64_t huv_len;

/* ---------------------------------------------------------------- Storage */

/* The storage area; its capacity is fixed when the host is built. */
HOST_API extern int64_t HUV_PLEX[];
/* Number of 64-bit words in HUV_PLEX. */
HOST_API extern const int64_t HUV_PLEX_WORDS;

/* New array of *n integers, zero-filled; returns its handle, 0 when storage is full. */
HOST_API int64_t ZUB_IMALLOC(const int64_t* n);
/* New array of *n doubles, zero-filled; returns its handle, 0 when storage is full. */
HOST_API int64_t ZUB_DMALLOC(const int64_t* n);
/* New text of *n characters, blank-filled; returns its byte handle, 0 when full. */
HOST_API int64_t ZUB_CMALLOC(const int64_t* n);
/* Release an array; a handle of 0 or one not allocated is ignored. */
HOST_API void ZUB_IFREE(const int64_t* handle);
HOST_API void ZUB_DFREE(const int64_t* handle);
HOST_API void ZUB_CFREE(const int64_t* handle);

/* ------------------------------------------------------------------ Block */

/* Create a block record of *nslots slots (plus the host's per-variable and
 * per-equation arrays sized from *nvar, *neq and *nnz); returns IBLK, such that
 * slot k (0 <= k <= *nslots) is the word HUV_PLEX[IBLK + k]; 0 on failure. */
HOST_API int64_t GNLBLK_BASE_CREATE_F(const int64_t* nslots, const char* name, const int64_t* nvar,
                                      const int64_t* neq, const int64_t* nnz, huv_len name_len);
/* Release a block record and the host's arrays of it. */
HOST_API void GNLBLK_BASE_DESTROY_F(const int64_t* iblk);
/* *mode 1 switches the default units for block building on, 2 back. */
HOST_API void GNLBLK_SETDEFAULTUNITS_F(const int64_t* mode, int64_t* status);
/* Record the block's directory; returns 0 on failure. */
HOST_API int64_t GNLBLK_SETDIR_F(const int64_t* iblk, const char* location, huv_len location_len);
/* Build the inlet and outlet ports from the block's VARPORT codes; 0 on failure. */
HOST_API int64_t GNLBLK_CREATEPORTS_F(const int64_t* iblk);
/* Copies into new host storage; each returns the copy's handle (0 on failure). */
HOST_API int64_t GNL_COPY_IVECTOR(const int64_t* values, const int64_t* n);
HOST_API int64_t GNL_COPY_DVECTOR(const double* values, const int64_t* n);
HOST_API int64_t GNL_COPY_CVECTOR(const char* text, const int64_t* n, huv_len text_len);
/* Host common data of the block from the general text and IGEN (100 integers). */
HOST_API void ZUB_BLDCMN(const int64_t* iblk, const char* general, const char* location,
                         const int64_t* igen, int64_t* status, huv_len general_len,
                         huv_len location_len);
/* Jacobian column groups of the block from its sparsity pattern (ICN, IRN in
 * equation order): columns sharing no row share a group. Stores JGROUP, the group
 * count and the row starts in the record; *status + 1 for a pattern out of range
 * or out of equation order. */
HOST_API void ZUB_TEQGROUP(const int64_t* iblk, int64_t* status);
/* Record the block's entry points (initialise, evaluate, destroy). */
HOST_API void ZUB_SPYRO_REG_MTHDS_F(const int64_t* iblk);
/* The block's name (32 characters) and its qualified name (48 characters). */
HOST_API void ZUB_EXTRACT_NAMES(const int64_t* iblk, char* name32, char* name48, int64_t* status,
                                huv_len name32_len, huv_len name48_len);

/* --------------------------------------------------------------- Messages */

/* Append one line (trailing blanks dropped) to the run's history file. */
HOST_API void ZUBHIS_WRITELN(const char* text, huv_len text_len);
/* Let the user read what was written; returns at once when there is no terminal. */
HOST_API void TEQ_PAUSE(void);

/* --------------------------------------------------------------- Settings */

/* Integer setting by name: "STD", "ERR", "RPT" (unit numbers), "EXE"; 0 if unknown. */
HOST_API int64_t TEQ_INT(const char* name, huv_len name_len);
/* Real setting by name: "DDX", "DOFF"; 0 if unknown. */
HOST_API double TEQ_DBLE(const char* name, huv_len name_len);

/* ------------------------------------------------------ Units and files */

/* *op "G": *unit receives a free logical unit number; "F": *unit is given back. */
HOST_API void TEQLUN(const char* op, int64_t* unit, huv_len op_len);
/* Open a file on *unit: path = directory + name, with the default extension
 * added when the name has none. Options are status words such as
 * "STATUS=OLD,READONLY", "STATUS=NEW", "STATUS=UNKNOWN". A file that is
 * created (any status but OLD or READONLY) lies in the host's output directory
 * under the base name of the name, whatever directory either gives. */
HOST_API void TEQ_OPEN(const int64_t* unit, const char* directory, const char* name,
                       const char* extension, const char* options, int64_t* status,
                       huv_len directory_len, huv_len name_len, huv_len extension_len,
                       huv_len options_len);
/* Close *unit ("STATUS=KEEP" or "STATUS=DELETE"). */
HOST_API void TEQ_CLOSE(const int64_t* unit, const char* options, int64_t* status,
                        huv_len options_len);
/* Line output of our reference host, beside the services a host must provide:
 * a block library or furnace program looks these two up at run time and, in a
 * host without them, writes logical units itself (unit 6 to standard output,
 * unit N to the file "fort.N" in the current directory).
 *
 * Write one record line (trailing blanks kept as given) to a logical unit. A unit
 * nobody opened is connected to a file named "fort.N" in the output directory. */
HOST_API void TEQ_WRITELN(const int64_t* unit, const char* text, huv_len text_len);
/* The process's default output unit (standard output). */
HOST_API int64_t TEQ_DEFOUT(void);

/* ------------------------------------------------------------------- Text */

/* Next keyword line of *unit (a line holding "=" outside its comment; comment,
 * blank and other lines are skipped). line receives the line cut at *linemax
 * columns with its comment blanked out; words receives *nwords fields of
 * *wordlen characters (first letters of each keyword word, upper case; words_len
 * is the whole field); vs/ve are the first and last non-blank column of the
 * value (ve = vs - 1 when it is empty); p1/p2 the columns of "(" and ")" (p1 < 1:
 * none; p2 = 0: no ")"); linelen the length without trailing blanks, lineno the
 * line number in the file; *eof is 1 at the end (the other items then 0 or blank). */
HOST_API void TEQ_KEYWORD(const int64_t* unit, const int64_t* nwords, int64_t* eof, char* line,
                          char* words, int64_t* vs, int64_t* ve, int64_t* p1, int64_t* p2,
                          int64_t* linelen, int64_t* lineno, int64_t* status,
                          const int64_t* wordlen, const int64_t* linemax, huv_len line_len,
                          huv_len words_len);
/* Names of a list that starts at line(vs:ve) and continues on the following lines
 * of *unit that hold no "=" (the first line with "=" is given back to the unit);
 * names is an array of *maxcount fields of *namelen characters (names_len the
 * whole array), names cut to their field, unused fields blank; *count the names
 * stored. More than *maxcount names: *status + 1, the rest of the list dropped.
 * line, linelen and lineno are left as they are. */
HOST_API void TEQ_READNAME(const int64_t* unit, char* line, int64_t* linelen, int64_t* lineno,
                           const int64_t* vs, const int64_t* ve, char* names, int64_t* count,
                           const int64_t* maxcount, int64_t* status, const int64_t* linemax,
                           const int64_t* namelen, huv_len line_len, huv_len names_len);
/* Text between the parentheses at columns *p1 and *p2 into buf as written
 * (blank-padded, cut to the field); *status + 1 when the columns hold no "(" and
 * ")" in this order. *mode 1: the only mode. */
HOST_API void TEQ_RDPAREN(const char* line, const int64_t* lineno, const int64_t* p1,
                          const int64_t* p2, char* buf, const int64_t* mode, int64_t* status,
                          huv_len line_len, huv_len buf_len);
/* Integer value of the first item (ended by a blank or comma) of the first *n
 * characters of text; 0 when it is no integer (digits with an optional sign). */
HOST_API int64_t TEQ_ATOI(const char* text, const int64_t* n, huv_len text_len);
/* Real value of the first item of the first *n characters of text (Fortran forms:
 * 850, 0.6, .5, 1.5E3, 2.1D-3); 0 when it is no number. */
HOST_API double TEQ_ATOD(const char* text, const int64_t* n, huv_len text_len);
/* Length of text without trailing blanks (and without anything from a NUL on). */
HOST_API int64_t TEQ_STRLEN(const char* text, huv_len text_len);
/* Number of characters before the first NUL, at most the field length. */
HOST_API int64_t HUV_CSTRLEN(const char* text, huv_len text_len);
/* Upper-case copy of in into out (the two may be the same field). */
HOST_API void TEQ_UPPER(const char* in, char* out, huv_len in_len, huv_len out_len);
/* Copy of in without leading blanks into out (the two may be the same field). */
HOST_API void TEQ_LTRIM(const char* in, char* out, huv_len in_len, huv_len out_len);
/* Blanks inside the significant part of text become underscores, in place. */
HOST_API void TEQ_BLNK2BAR(char* text, huv_len text_len);

/* ------------------------------------------------------------- Components */

/* Largest number of components a stream of the host can hold. */
HOST_API int64_t TEQ_MAXCOMP(void);
/* Host component number of a component id; *status + 1 when there is none. */
HOST_API void TEQ_COMPLOAD(const char* name, int64_t* number, int64_t* status, huv_len name_len);
/* 12-character ids of *n host components into names (n fields of name_len / n). */
HOST_API void TEQ_COMPABBR(const int64_t* n, const int64_t* numbers, char* names,
                           huv_len names_len);
/* Molecular weights (kg/kmol) of *n host components. */
HOST_API void TEQ_COMPMW(const int64_t* n, const int64_t* numbers, double* mw, int64_t* status);

/* ------------------------------------------------------------- Properties */

/* Prepare the host's general services for reading one configuration. */
HOST_API void TEQ_GNLINIT(int64_t* status);
/* Initial general text (80), general code (8) and IGEN (100 integers). */
HOST_API void TEQ_GENINIT(char* general, char* code, int64_t* igen, huv_len general_len,
                          huv_len code_len);
/* Offer a keyword line to the general options; bit 0 of *taken set when taken. */
HOST_API void TEQ_GENCFG(const char* cfgname, const int64_t* cfgname_n, int64_t* taken,
                         const char* line, const int64_t* linelen, const int64_t* lineno,
                         const int64_t* p1, const int64_t* p2, const int64_t* vs, const int64_t* ve,
                         const char* words, char* general, char* code, int64_t* igen,
                         const int64_t* std_unit, const int64_t* err_unit, int64_t* status,
                         huv_len cfgname_len, huv_len line_len, huv_len words_len,
                         huv_len general_len, huv_len code_len);
/* Offer a keyword line to the thermodynamic options (ITHERM: 75 integers);
 * bit 0 of *taken set when taken. */
HOST_API void TEQ_THERMCFG(const char* cfgname, int64_t* taken, const char* line,
                           const int64_t* linelen, const int64_t* lineno, const int64_t* p1,
                           const int64_t* p2, const int64_t* vs, const int64_t* ve,
                           const char* words, int64_t* itherm, int64_t* therm1, int64_t* therm2,
                           char* thermtext, const int64_t* std_unit, const int64_t* err_unit,
                           int64_t* status, huv_len cfgname_len, huv_len line_len,
                           huv_len words_len, huv_len thermtext_len);
/* Check the thermodynamic options against the outlet components (names: n fields
 * of 12 characters); adds one to *status per error, with its message. */
HOST_API void TEQ_THERMCHK(const char* cfgname, const char* names, const int64_t* numbers,
                           const int64_t* n, const int64_t* itherm, const int64_t* iphase,
                           const int64_t* therm_int, const int64_t* therm_logical,
                           const int64_t* therm1, const int64_t* therm2, const int64_t* std_unit,
                           const int64_t* err_unit, int64_t* status, huv_len cfgname_len,
                           huv_len names_len);
/* Phase code of a phase name: VAPOR 1, LIQUID 2, MIXED 3; *status + 1 if none. */
HOST_API void TEQ_GETPHASE(const char* text, int64_t* phase, int64_t* status, huv_len text_len);
/* Molar enthalpy (J/kmol, formation included) and molar volume (m3/kmol) of a
 * mixture of *n host components with mole fractions x at *t (K) and *p (Pa);
 * *phase 1 vapour root, -1 liquid root. */
HOST_API void TEQ_THERMO(const int64_t* n, const int64_t* numbers, const double* x, const double* t,
                         const double* p, const int64_t* phase, double* h, double* v,
                         int64_t* status);
/* Log-mean of two temperature differences (the arithmetic mean when they are
 * nearly equal; 0 when they differ in sign or one is 0). */
HOST_API double TEQ_LMTD(const double* dt1, const double* dt2);

/* ------------------------------------------------------ Units of measure */

/* Define a unit text; *handle stands for the host's internal unit of its
 * dimension (SI; with the setting EXE not 1, lengths in mm and length rates in
 * mm/day). work (a label field of any length) receives the normalised text.
 * Unknown unit: *handle 0, work blank, *status + 1, a message on standard error. */
HOST_API void TEQ_EUCDEF(const char* unit, char* work, int64_t* handle, int64_t* status,
                         huv_len unit_len, huv_len work_len);
/* Index of the named unit itself (0 and *status + 1 when unknown). Indices and
 * the handles of TEQ_EUCDEF are distinct numbers: both may be given below. */
HOST_API void TEQ_EUCINDEX(const char* unit, int64_t* index, int64_t* status, huv_len unit_len);
/* Unit class (dimension code) of a unit text. */
HOST_API void TEQ_EUCCLASS(const char* unit, int64_t* unit_class, int64_t* status,
                           huv_len unit_len);
/* Scale and offset of the product of *k entries (handles or indices): the SI
 * factors of role 1 in the numerator, of role 0 in the denominator. With two
 * entries of opposite roles also the offset of an affine unit, converting from
 * the numerator's unit to the denominator's: value_out = value_in * scale + offset.
 * An entry that is no index or handle: scale 1, offset 0, *status + 1. */
HOST_API void TEQ_EUCCONV(const int64_t* entries, const int64_t* roles, const int64_t* k,
                          double* scale, double* offset, const int64_t* std_unit,
                          const int64_t* err_unit, int64_t* status);
/* *out = the value *in given in unit *index, expressed in the host's internal
 * unit that *handle stands for. Index or handle 0 (what a failed definition
 * leaves): *out = *in, nothing counted. Units of two quantities: *out = *in,
 * *status + 1. */
HOST_API void TEQ_EUCX(const int64_t* index, const int64_t* handle, const double* in, double* out,
                       int64_t* status);

/* --------------------------------------------------------------- Sparsity */

/* Record one nonzero: *count + 1, then irn(*count) = *equation, icn(*count) = *variable.
 * kind 0 ordinary, -1 a row whose values the block computes itself. Arrays in host
 * storage are written only inside their allocation: the count goes on, the
 * nonzeros beyond the arrays are not stored. */
HOST_API void TEQ_NEXT_NZ(const int64_t* kind, const int64_t* c0, const int64_t* c1,
                          const int64_t* cm1, const int64_t* equation, int64_t* count, int64_t* irn,
                          int64_t* icn, const int64_t* variable);

/* --------------------------------------------------------------- Routines */

/* *handle receives a callable handle of the routine named name(1:*n), 0 if none. */
HOST_API void HUV_FPFNDC(int64_t* handle, const char* name, const int64_t* n, huv_len name_len);
/* Call the routine of *handle with the argument addresses in order; a routine
 * that declares fewer arguments ignores the rest (the caller removes them). */
HOST_API void HUV_DOCALL(const int64_t* handle, void* a1, void* a2, void* a3, void* a4, void* a5,
                         void* a6, void* a7, void* a8, void* a9, void* a10, void* a11, void* a12);
HOST_API void HUV_DOCALL_10(const int64_t* handle, void* a1, void* a2, void* a3, void* a4, void* a5,
                            void* a6, void* a7, void* a8, void* a9, void* a10);
/* CPU time of the process in seconds. */
HOST_API double HUV_TIMINT(void);

/* A library of routines that the host's lookup should find by name exports a
 * table of this type under the name HUV_ROUTINES, ended by a null name. Names
 * need not be C identifiers ("~NAME", "NAME@32"). */
typedef struct huv_routine {
  const char* name;
  void (*address)(void);
} huv_routine;

#ifdef __cplusplus
}
#endif

#endif /* FURNACE_HOST_API_H */

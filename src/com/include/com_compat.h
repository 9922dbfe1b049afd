/* The COM and automation subset that the furnace block and the furnace program
 * use, with the semantics of the Windows API of the same names, for platforms
 * without COM. On Windows include <windows.h> and <ole2.h> instead; the code
 * that uses these names compiles unchanged against either.
 *
 * What is here:
 *   - GUID / CLSID / IID, HRESULT and the status codes used;
 *   - IUnknown-style objects: an object starts with a pointer to its table of
 *     methods; slot 0 is QueryInterface, 1 AddRef, 2 Release, slots 3.. the
 *     object's own methods; each method receives the object pointer first.
 *     A C++ class whose first base is IUnknown (below) and whose further
 *     methods are virtual, in slot order, without a virtual destructor, has
 *     exactly this layout; ComSlot() calls a method by its slot number;
 *   - CoCreateInstance / CoGetClassObject with the class factory, OleRun;
 *   - BSTR (16-bit characters, 4-byte byte-length prefix, NUL-terminated),
 *     SysAllocString, SysAllocStringLen, SysStringLen, SysFreeString, and
 *     MultiByteToWideChar / WideCharToMultiByte for the ANSI code page
 *     (Windows-1252, every byte value converts back to itself);
 *   - one-dimensional SAFEARRAYs of doubles (VT_R8), any lower bound:
 *     SafeArrayCreate, SafeArrayCreateVector, SafeArrayAccessData,
 *     SafeArrayUnaccessData, SafeArrayDestroy, bounds and element access;
 *   - VARIANT with VariantInit and VariantClear (VT_EMPTY, VT_I4, VT_R8,
 *     VT_BSTR, VT_UNKNOWN, VT_ARRAY | VT_R8);
 *   - GetCurrentDirectoryA.
 *
 * The class registry (how CoCreateInstance finds a class).
 *   As a Windows in-process server does, a module (shared library or program)
 *   that serves classes exports the C function
 *       HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
 *   with default visibility (COM_COMPAT_EXPORT). It answers
 *   CLASS_E_CLASSNOTAVAILABLE for classes it does not serve, else the class
 *   factory (IClassFactory: slot 3 CreateInstance, slot 4 LockServer).
 *   CoGetClassObject asks every module loaded in the process, in load order
 *   (dl_iterate_phdr, then dlsym of "DllGetClassObject" in each), and takes
 *   the first that serves the class. A program that serves classes itself must
 *   be linked with its symbols exported (-rdynamic, CMake ENABLE_EXPORTS).
 *   This library therefore keeps no state of its own: every module may link
 *   its own static copy, and all copies see the same classes. Its functions
 *   are compiled with hidden visibility, so no copy exports them.
 *
 * Threads: there is no apartment; CoInitializeEx and CoUninitialize are
 * accepted and do nothing, and every call may be made from any thread.
 */
#ifndef COM_COMPAT_H
#define COM_COMPAT_H

#ifdef _WIN32
#error "com_compat is for platforms without COM; use the Windows headers"
#endif

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define COM_COMPAT_EXPORT __attribute__((visibility("default")))

/* ------------------------------------------------------------------ Types */

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef uint16_t VARTYPE;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef int64_t LONGLONG;
typedef char16_t OLECHAR;
typedef OLECHAR WCHAR;
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID CLSID;
typedef GUID IID;
#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const CLSID& REFCLSID;
typedef const IID& REFIID;
#else
typedef const GUID* REFGUID;
typedef const CLSID* REFCLSID;
typedef const IID* REFIID;
#endif

/* True when the two ids are equal. */
int IsEqualGUID(const GUID* a, const GUID* b);

/* --------------------------------------------------------------- Statuses */

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000D)
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

/* Class contexts. */
enum {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_ALL =
      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER
};

enum { COINIT_APARTMENTTHREADED = 0x2, COINIT_MULTITHREADED = 0x0 };

/* --------------------------------------------------------- Known interfaces */

/* {00000000-0000-0000-C000-000000000046} */
extern const IID IID_IUnknown;
/* {00000001-0000-0000-C000-000000000046} */
extern const IID IID_IClassFactory;
/* {00000126-0000-0000-C000-000000000046}: slot 3 GetRunningClass, 4 Run(bind
 * context), 5 IsRunning, 6 LockRunning, 7 SetContainedObject. */
extern const IID IID_IRunnableObject;

#ifdef __cplusplus
}  // extern "C"

/* The unknown interface as a C++ class: the same layout as the slot table
 * described above. */
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

/* Slot 3 creates an object of the class, slot 4 keeps the server loaded. */
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

/* Method slot `slot` of a COM object, as a plain function that takes the
 * object first: ComSlot<HRESULT (*)(void*, BSTR)>(obj, 7)(obj, text). */
template <class Fn>
inline Fn ComSlot(void* object, int slot) {
  return reinterpret_cast<Fn>((*static_cast<void***>(object))[slot]);
}

extern "C" {
#else
typedef struct IUnknown IUnknown;
typedef struct IClassFactory IClassFactory;
#endif

/* ------------------------------------------------------------ Objects */

HRESULT CoInitializeEx(void* reserved, DWORD coinit);
void CoUninitialize(void);

/* The class factory (or another interface iid) of a class, from the module
 * that serves it; REGDB_E_CLASSNOTREG when no loaded module serves it or the
 * context has no in-process part. *ppv is null on failure. */
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server_info, REFIID iid, void** ppv);
/* An object of a class: its factory's CreateInstance(outer, iid, ppv). */
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv);
/* Put an object into its running state: IRunnableObject::Run when the object
 * has that interface, else S_OK (the object is always running). */
HRESULT OleRun(IUnknown* object);

/* A module that serves classes defines this (see the top of this file). */
COM_COMPAT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);

/* -------------------------------------------------------------- Strings */

/* A string from text up to its NUL; null when text is null or memory runs out. */
BSTR SysAllocString(const OLECHAR* text);
/* A string of n characters copied from text (or uninitialised when text is
 * null), NUL-terminated; null when memory runs out. */
BSTR SysAllocStringLen(const OLECHAR* text, UINT n);
/* Characters of the string (0 for null). */
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);
/* Free a string; null is ignored. */
void SysFreeString(BSTR s);

enum { CP_ACP = 0 };

/* Converts n bytes of text (n = -1: up to and including the NUL) of the ANSI
 * code page (CP_ACP, Windows-1252) to 16-bit characters. With out_n 0
 * returns the number of characters needed; else writes at most out_n and
 * returns the number written, or 0 when they do not fit or the code page is
 * unknown. */
int MultiByteToWideChar(UINT code_page, DWORD flags, const char* text, int n, WCHAR* out,
                        int out_n);
/* The reverse: characters without an ANSI form become default_char (or '?');
 * *used_default, when given, tells whether that happened. */
int WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* text, int n, char* out, int out_n,
                        const char* default_char, BOOL* used_default);

/* ---------------------------------------------------------- Safe arrays */

typedef struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND;

typedef struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

enum { FADF_HAVEVARTYPE = 0x80 };

/* A new array of the element type (VT_R8 only, one dimension), zero-filled;
 * null for another type or dimension count, or when memory runs out. */
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements);
/* Lock the array and give its data; SafeArrayUnaccessData unlocks it. */
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
/* Free the array and its data; DISP_E_ARRAYISLOCKED while it is accessed. */
HRESULT SafeArrayDestroy(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
/* Element *index (in the array's own bounds) read into / written from *value. */
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* index, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* index, void* value);

/* -------------------------------------------------------------- Variants */

enum {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_UNKNOWN = 13,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000
};

typedef struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    double dblVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    SAFEARRAY* parray;
    double* pdblVal;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } brecVal; /* keeps the size of the Windows VARIANT (24 bytes) */
  };
} VARIANT;
typedef VARIANT VARIANTARG;

void VariantInit(VARIANT* v);
/* Frees what the variant owns (its string, array or reference) and leaves it
 * VT_EMPTY; DISP_E_ARRAYISLOCKED (variant unchanged) while its array is
 * accessed, DISP_E_BADVARTYPE for a type not listed above. */
HRESULT VariantClear(VARIANT* v);

/* ------------------------------------------------------------------ Files */

/* The current directory into buffer (size characters with the NUL). Returns
 * its length without the NUL; when it does not fit, the size needed with the
 * NUL (buffer untouched); 0 on failure. */
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
#define GetCurrentDirectory GetCurrentDirectoryA

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* COM_COMPAT_H */

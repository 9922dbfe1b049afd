// The COM compatibility layer: strings and the ANSI code page, safe arrays,
// variants, object creation and the current directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "com_compat.h"
#include "furnace_program.h"
#include "test_server.h"

namespace bridge_test {
namespace {

TEST(ComLayer, StringsFromAnsiAndBack) {
  // Every byte value converts to one character and back to itself.
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  const int n = MultiByteToWideChar(CP_ACP, 0, all.c_str(), -1, nullptr, 0);
  ASSERT_EQ(n, 256);  // with the NUL
  BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(n - 1));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, all.c_str(), n - 1, s, n - 1), n - 1);
  EXPECT_EQ(SysStringLen(s), 255u);
  EXPECT_EQ(SysStringByteLen(s), 510u);
  EXPECT_EQ(s[255], 0);
  EXPECT_EQ(s[0x80 - 1], u'\u20AC') << "0x80 is the euro sign";
  EXPECT_EQ(s[0xE9 - 1], u'\u00E9');
  EXPECT_EQ(ansi(s, SysStringLen(s)), all);
  SysFreeString(s);

  // A character without an ANSI form becomes the default character.
  const OLECHAR greek[] = {u'a', u'\u03B1', 0};
  char out[3] = {};
  BOOL used = 0;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, greek, -1, out, 3, nullptr, &used), 3);
  EXPECT_STREQ(out, "a?");
  EXPECT_TRUE(used);

  // Too small an output, an unknown code page: 0, nothing written.
  WCHAR two[2] = {u'x', u'x'};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, two, 2), 0);
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "abc", -1, nullptr, 0), 0);
  EXPECT_EQ(two[0], u'x');

  const OLECHAR text[] = {u'h', u'i', 0};
  BSTR copy = SysAllocString(text);
  EXPECT_EQ(SysStringLen(copy), 2u);
  SysFreeString(copy);
  SysFreeString(nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(ComLayer, SafeArraysOfDoubles) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 1, 3);
  ASSERT_NE(a, nullptr);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_R8);

  // Elements by their own index: 1 .. 3; 0 and 4 are outside.
  for (LONG i : {1, 2, 3}) {
    double x = 10.0 * i;
    EXPECT_EQ(SafeArrayPutElement(a, &i, &x), S_OK);
  }
  for (LONG i : {0, 4}) {
    double x = 0;
    EXPECT_EQ(SafeArrayPutElement(a, &i, &x), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(a, &i, &x), DISP_E_BADINDEX);
  }
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(static_cast<double*>(data)[2], 30.0);
  // Locked while accessed: it can be neither destroyed nor cleared.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_R8;
  v.parray = a;
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_R8);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
  EXPECT_EQ(VariantClear(&v), S_OK);  // frees the array
  EXPECT_EQ(v.vt, VT_EMPTY);

  // Empty arrays have valid data; other element types and dimension counts
  // are not made.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_R8, 1, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  EXPECT_EQ(upper, 0);
  EXPECT_EQ(SafeArrayAccessData(empty, &data), S_OK);
  EXPECT_NE(data, nullptr);
  SafeArrayUnaccessData(empty);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayCreateVector(VT_I4, 1, 3), nullptr);
  SAFEARRAYBOUND two[2] = {{2, 1}, {2, 1}};
  EXPECT_EQ(SafeArrayCreate(VT_R8, 2, two), nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(ComLayer, VariantsOwnTheirContents) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(sizeof(VARIANT), 24u);
  const OLECHAR text[] = {u'x', 0};
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  double d = 1.0;
  v.vt = VT_BYREF | VT_R8;
  v.pdblVal = &d;
  EXPECT_EQ(VariantClear(&v), S_OK);  // a reference owns nothing
  v.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
}

// Objects come from the module that serves their class; a class nobody
// serves, or a context without an in-process part, is not registered.
TEST(ComLayer, ObjectCreation) {
  reset();
  const CLSID server_class = FP_CLSID_FURNACE_SERVER_INIT;
  const CLSID unknown_class = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(unknown_class, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoCreateInstance(server_class, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);

  const int alive = objects_alive();
  ASSERT_EQ(CoCreateInstance(server_class, nullptr, CLSCTX_ALL, IID_IUnknown, &p), S_OK);
  ASSERT_NE(p, nullptr);
  auto* unknown = static_cast<IUnknown*>(p);
  EXPECT_EQ(objects_alive(), alive + 1);
  EXPECT_EQ(OleRun(unknown), S_OK);
  behaviour().run = E_FAIL;
  EXPECT_EQ(OleRun(unknown), E_FAIL);
  unknown->Release();
  EXPECT_EQ(objects_alive(), alive);

  behaviour().create = E_OUTOFMEMORY;
  EXPECT_EQ(CoCreateInstance(server_class, nullptr, CLSCTX_ALL, IID_IUnknown, &p), E_OUTOFMEMORY);
  EXPECT_EQ(p, nullptr);
  reset();
}

TEST(ComLayer, CurrentDirectory) {
  std::array<char, 4096> expected{};
  ASSERT_NE(getcwd(expected.data(), expected.size()), nullptr);
  const std::string dir(expected.data());
  std::array<char, 4096> buf{};
  EXPECT_EQ(GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data()), dir.size());
  EXPECT_EQ(std::string(buf.data()), dir);
  // Too small: the size needed with the NUL, the buffer untouched.
  char small[2] = {'#', '#'};
  EXPECT_EQ(GetCurrentDirectoryA(2, small), dir.size() + 1);
  EXPECT_EQ(small[0], '#');
}

}  // namespace
}  // namespace bridge_test

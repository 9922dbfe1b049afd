// Reading the component database file (format documented at the top of data/components.dat).
#ifndef _WIN32
#include <dlfcn.h>
#else
#include <windows.h>
#endif
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "datafile/datafile.h"
#include "thermo/thermo.h"

#ifndef FURNACE_LIB_TO_DATA
// Both paths start at the directory that holds the binary and can be set by the build. With the
// default, /opt/f/lib/libx.so leads to /opt/f/share/furnace/data.
#define FURNACE_LIB_TO_DATA "../share/furnace/data"
#endif
#ifndef FURNACE_BIN_TO_DATA
#define FURNACE_BIN_TO_DATA "../share/furnace/data"
#endif

namespace thermo {
namespace {

using datafile::Record;

constexpr std::size_t kMaxIdLength = 12;

// The field readers of a record. The database's keywords are lower case and
// taken as written; its messages quote the keyword.
double number(const Record& r, std::size_t i) {
  const auto v = datafile::parse_real(r.word(i));
  // fail() has to leave by an exception, since the next line dereferences v.
  if (!v) r.fail("invalid number \"" + r.word(i) + "\" for " + r.words()[0]);
  return *v;
}

int count(const Record& r, std::size_t i) {
  const auto v = datafile::parse_integer(r.word(i));
  // The upper bound also keeps the later cast to int within range.
  if (!v || *v < 0 || *v > 1000) {
    r.fail("invalid element count \"" + r.word(i) + "\" for " + r.words()[0]);
  }
  return static_cast<int>(*v);
}

// n counts the keyword as well, so the message reports one less on both sides.
void expect_words(const Record& r, std::size_t n) {
  if (r.size() != n) {
    r.fail("\"" + r.words()[0] + "\" takes " + std::to_string(n - 1) + " value(s), found " +
           std::to_string(r.size() - 1));
  }
}

// keyword -> values -> setter, one line per field of a record; `required`
// fields must appear in every record. The defaults are those of Species.
struct Field {
  const char* key;
  bool required;
  void (*set)(const Record&, Species&);
};

// load() finds a field by its key and tells repeats and omissions by the address of its entry
// here. A new field therefore needs just one more entry, and marking it required rejects files
// that lack it.
const Field kFields[] = {
    {"formula", true,
     [](const Record& r, Species& s) {
       expect_words(r, 2);
       s.formula = r.word(1);
     }},
    {"mw", true,
     [](const Record& r, Species& s) {
       expect_words(r, 2);
       s.mw = number(r, 1);
       if (s.mw <= 0.0) r.fail("molecular weight must be positive");
     }},
    {"elements", true,
     [](const Record& r, Species& s) {
       // The keyword plus whole pairs makes an odd number of words: "elements C 2 H 6" has 5. If
       // an element is repeated, the last count stands.
       if (r.size() % 2 != 1) r.fail("\"elements\" takes pairs of element and count");
       for (std::size_t i = 1; i + 1 < r.size(); i += 2) {
         const int n = count(r, i + 1);
         const std::string& e = r.word(i);
         if (e == "C") {
           s.carbon = n;
         } else if (e == "H") {
           s.hydrogen = n;
         } else if (e == "O") {
           s.oxygen = n;
         } else if (e == "N") {
           s.nitrogen = n;
         } else {
           r.fail("unknown element \"" + e + "\" (C, H, O, N are known)");
         }
       }
     }},
    {"pseudo", false,
     [](const Record& r, Species& s) {
       expect_words(r, 2);
       if (r.word(1) == "yes") {
         s.pseudo = true;
       } else if (r.word(1) == "no") {
         s.pseudo = false;
       } else {
         r.fail("\"pseudo\" is yes or no");
       }
     }},
    {"nasa7", true,
     [](const Record& r, Species& s) {
       expect_words(r, 4);
       s.t_low = number(r, 1);
       s.t_mid = number(r, 2);
       s.t_high = number(r, 3);
       if (!(s.t_low > 0.0 && s.t_low < s.t_mid && s.t_mid < s.t_high))
         r.fail("nasa7 ranges must satisfy 0 < TLOW < TMID < THIGH");
     }},
    {"low", true,
     [](const Record& r, Species& s) {
       expect_words(r, 8);
       for (std::size_t i = 0; i < 7; ++i) s.low[i] = number(r, i + 1);
     }},
    {"high", true,
     [](const Record& r, Species& s) {
       expect_words(r, 8);
       for (std::size_t i = 0; i < 7; ++i) s.high[i] = number(r, i + 1);
     }},
    {"critical", false,
     [](const Record& r, Species& s) {
       expect_words(r, 4);
       s.tc = number(r, 1);
       s.pc = number(r, 2);
       s.omega = number(r, 3);
       // Checked only when the line is given. Departure counts a species without positive tc and
       // pc in the total moles but gives it no share in the mixture's a and b.
       if (s.tc <= 0.0 || s.pc <= 0.0) r.fail("critical temperature and pressure must be positive");
     }},
};

// Accepts printable ASCII other than the blank and lower-case letters. Bytes above 127 fail
// whether char is signed or not.
bool is_id_character(char c) { return c > ' ' && c < 127 && !(c >= 'a' && c <= 'z'); }

}  // namespace

// Reads the records as a two-state machine: head is null between components and points to the
// opening line inside one. Only "component" is accepted in the first state; in the second, fields
// are collected until "end" moves the species into the database. Errors leave through fail(), so a
// partly read database is not returned.
Database Database::load(const std::filesystem::path& file) {
  const datafile::TextFile text = datafile::TextFile::read(file, "component database");
  Database db;
  Species current;
  const Record* head = nullptr;    // the "component" line of the open record
  std::vector<const Field*> seen;  // fields of the open record
  // Kept in a named vector for the whole loop, because head points into it and is still used after
  // the last record.
  const std::vector<Record> records = text.records();
  for (const Record& r : records) {
    const std::string& key = r.words()[0];
    if (head == nullptr) {
      if (key != "component") r.fail("expected \"component ID\", found \"" + key + "\"");
      expect_words(r, 2);
      const std::string& id = r.word(1);
      if (id.size() > kMaxIdLength) r.fail("component id \"" + id + "\" is longer than 12");
      for (char c : id) {
        if (!is_id_character(c))
          r.fail("component id \"" + id + "\" must be upper case without blanks");
      }
      if (db.find(id)) r.fail("component id \"" + id + "\" appears twice");
      current = Species{};
      current.id = id;
      seen.clear();
      head = &r;
      continue;
    }
    if (key == "end") {
      expect_words(r, 1);
      // Omissions can be judged only at "end", since the fields may come in any order. The message
      // names the opening line, which is easier to find than the "end" line.
      for (const Field& f : kFields) {
        bool given = false;
        for (const Field* s : seen) given = given || s == &f;
        if (f.required && !given) {
          r.fail("component " + current.id + " (line " + std::to_string(head->line()) +
                 ") has no \"" + f.key + "\" line");
        }
      }
      db.m_species.push_back(std::exchange(current, Species{}));
      head = nullptr;
      continue;
    }
    if (key == "component") r.fail("component " + current.id + " has no \"end\" line");
    if (key == "source") continue;  // free text for the reader of the file
    const Field* field = nullptr;
    for (const Field& f : kFields) {
      if (key == f.key) field = &f;
    }
    if (field == nullptr) r.fail("unknown field \"" + key + "\"");
    for (const Field* s : seen) {
      if (s == field) r.fail("\"" + key + "\" given twice");
    }
    seen.push_back(field);
    field->set(r, current);
  }
  // The file ended inside a component; without this test its last species would be dropped
  // silently.
  if (head != nullptr) head->fail("component " + current.id + " has no \"end\" line");
  if (db.m_species.empty()) text.fail("no component in the database");
  return db;
}

// Tries FURNACE_DATA, then the directories relative to the binary, then "data" under the working
// directory. The environment value is returned without a look at whether it exists, so a wrong one
// shows up when a file is opened.
std::filesystem::path data_directory() {
  namespace fs = std::filesystem;
  const char* env = std::getenv("FURNACE_DATA");
  if (env != nullptr && *env != '\0') return env;
  // The binary this function is linked into: a shared library or a program.
  std::error_code ec;
  fs::path module;
#ifndef _WIN32
  Dl_info info{};
  // dladdr names the file that contains this function's own address, so a shared library finds its
  // own place and not that of the host program. A name without a slash would be resolved against
  // the working directory, so it is passed over.
  if (dladdr(reinterpret_cast<void*>(&data_directory), &info) != 0 && info.dli_fname != nullptr &&
      std::string_view(info.dli_fname).find('/') != std::string_view::npos) {
    module = fs::canonical(info.dli_fname, ec);
  }
  // This call also resets ec, so a failure of canonical() above does not spoil a good result here.
  if (module.empty() || ec) module = fs::read_symlink("/proc/self/exe", ec);
#else
  HMODULE self = nullptr;
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&data_directory), &self) != 0) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(self, name.data(), static_cast<DWORD>(name.size()));
      if (n == 0) break;
      // A result as long as the buffer means the name was cut, so the buffer is doubled and the
      // call repeated: 260 characters, then 520.
      if (n < name.size()) {
        module = fs::path(name.substr(0, n));
        break;
      }
      name.resize(name.size() * 2);
    }
  }
#endif
  if (!module.empty() && !ec) {
    for (const char* relative : {FURNACE_LIB_TO_DATA, FURNACE_BIN_TO_DATA}) {
      // Normalising removes the ".." by text alone, turning /opt/f/lib/../share into /opt/f/share.
      fs::path dir = (module.parent_path() / relative).lexically_normal();
      if (fs::is_directory(dir, ec)) return dir;
    }
  }
  return "data";
}

std::filesystem::path Database::default_path() { return data_directory() / "components.dat"; }

// Works on a copy and leaves both sources unchanged, also when it throws. The new species go to
// the end, so indices into this database stay valid in the result. Because the search runs on the
// growing copy, a repeat within more is caught too.
Database Database::with(const Database& more) const {
  Database out = *this;
  for (const Species& s : more.m_species) {
    if (out.find(s.id)) throw std::invalid_argument("component id \"" + s.id + "\" appears twice");
    out.m_species.push_back(s);
  }
  return out;
}

// Drops trailing blanks and NULs, so fixed-length name fields can be passed as they are, and
// ignores the case of ASCII letters: "co2  " finds "CO2". Leading blanks do count. The result is
// the position in the database, found by a linear search.
std::optional<std::size_t> Database::find(std::string_view id) const {
  while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) id.remove_suffix(1);
  // Folds by hand and not with toupper, so the locale has no influence.
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::size_t i = 0; i < m_species.size(); ++i) {
    const std::string& s = m_species[i].id;
    if (s.size() != id.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < id.size() && same; ++k) same = fold(id[k]) == fold(s[k]);
    if (same) return i;
  }
  return std::nullopt;
}

}  // namespace thermo

// Creation of the run's output files through POSIX descriptors, so that the
// file is opened without following a link (O_NOFOLLOW) and checked to be a
// regular file before anything is written (no blocking on a pipe: O_NONBLOCK).
// On Windows, where links are rare and descriptors differ, the same checks are
// made on the path before a file stream is opened.
#include "output_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <streambuf>

namespace fs = std::filesystem;

namespace furnace_host::io {
namespace {

#ifndef _WIN32
// An output stream buffer over a file descriptor it owns.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : m_fd(fd) { setp(m_buffer, m_buffer + sizeof m_buffer); }
  ~DescriptorBuffer() override {
    flush_buffer();
    ::close(m_fd);
  }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (!flush_buffer()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return flush_buffer() ? 0 : -1; }

 private:
  bool flush_buffer() {
    const char* p = pbase();
    while (p < pptr()) {
      const ssize_t n = ::write(m_fd, p, static_cast<std::size_t>(pptr() - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
    }
    setp(m_buffer, m_buffer + sizeof m_buffer);
    return true;
  }

  int m_fd;
  char m_buffer[8192];
};

class DescriptorStream : public std::ostream {
 public:
  explicit DescriptorStream(int fd) : std::ostream(nullptr), m_buffer(fd) { rdbuf(&m_buffer); }

 private:
  DescriptorBuffer m_buffer;
};
#endif

// True when path lies inside dir (both made absolute and free of links).
bool inside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<std::ostream> create_output_file(const fs::path& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  std::error_code ec;
  const bool link = fs::is_symlink(fs::symlink_status(path, ec));
  if (link) {
    const fs::path dir = fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec);
    const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec || !inside(target, dir)) {
      return fail(path.string() + " is a symbolic link to " + target.string() +
                  ", outside its directory " + dir.string() + "; it is not followed");
    }
  }
#ifdef _WIN32
  const auto st = fs::status(path, ec);
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    return fail(path.string() + " is not a regular file; it is not written");
  }
  // Binary, so that the lines are written as on every other platform.
  auto out =
      std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!*out) return fail("cannot create " + path.string());
  return out;
#else
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK;
  if (!link) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return fail("cannot create " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path.string() + " is not a regular file; it is not written");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<DescriptorStream>(fd);
#endif
}

std::string safe_base_name(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  std::string base(cut == std::string_view::npos ? name : name.substr(cut + 1));
  for (char& c : base) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == ':') c = '_';
  }
  if (base == "." || base == "..") base.clear();
  return base;
}

}  // namespace furnace_host::io

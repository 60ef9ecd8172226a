#include "platform/targz.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kestrava::targz {
namespace {

constexpr size_t kBlock = 512;

using Header = std::array<char, kBlock>;

bool allZero(std::string_view block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

// A NUL-terminated (or full-width) text field.
std::string field(std::string_view block, size_t at, size_t width) {
  std::string_view f = block.substr(at, width);
  auto nul = f.find('\0');
  return std::string(nul == std::string_view::npos ? f : f.substr(0, nul));
}

// An octal number padded with blanks or NULs, or GNU's base-256 form for large values.
Result<long long> number(std::string_view block, size_t at, size_t width) {
  std::string_view f = block.substr(at, width);
  if (!f.empty() && (static_cast<unsigned char>(f[0]) & 0x80U) != 0) {
    if ((static_cast<unsigned char>(f[0]) & 0x40U) != 0) return fail("số âm trong tiêu đề tar");
    long long v = static_cast<unsigned char>(f[0]) & 0x3F;
    for (size_t i = 1; i < f.size(); ++i) {
      if (v > (1LL << 54)) return fail("số quá lớn trong tiêu đề tar");
      v = (v << 8) | static_cast<unsigned char>(f[i]);
    }
    return v;
  }
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  long long v = 0;
  bool any = false;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (v > (1LL << 58)) return fail("số quá lớn trong tiêu đề tar");
    v = v * 8 + (f[i] - '0');
    any = true;
  }
  for (; i < f.size(); ++i) {
    if (f[i] != ' ' && f[i] != '\0') return fail("số không hợp lệ trong tiêu đề tar");
  }
  if (!any) return 0LL;
  return v;
}

bool checksumMatches(std::string_view block) {
  auto stored = number(block, 148, 8);
  if (!stored) return false;
  long long unsignedSum = 0;
  long long signedSum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    bool inField = i >= 148 && i < 156;
    unsignedSum += inField ? ' ' : static_cast<unsigned char>(block[i]);
    signedSum += inField ? ' ' : static_cast<signed char>(block[i]);
  }
  return *stored == unsignedSum || *stored == signedSum;
}

size_t padded(size_t n) {
  return (n + kBlock - 1) / kBlock * kBlock;
}

// The "path" of a pax extended header ("<length> <key>=<value>\n" records); empty when none.
Result<std::string> paxPath(std::string_view data) {
  std::string path;
  while (!data.empty()) {
    auto blank = data.find(' ');
    if (blank == std::string_view::npos || blank == 0) return fail("tiêu đề pax hỏng");
    size_t len = 0;
    for (size_t i = 0; i < blank; ++i) {
      if (data[i] < '0' || data[i] > '9' || len > data.size()) return fail("tiêu đề pax hỏng");
      len = len * 10 + static_cast<size_t>(data[i] - '0');
    }
    if (len <= blank + 1 || len > data.size() || data[len - 1] != '\n') {
      return fail("tiêu đề pax hỏng");
    }
    std::string_view rec = data.substr(blank + 1, len - blank - 2);
    auto eq = rec.find('=');
    if (eq == std::string_view::npos) return fail("tiêu đề pax hỏng");
    if (rec.substr(0, eq) == "path") path = std::string(rec.substr(eq + 1));
    // A pax size or link would change how the archive reads; this reader does not take them.
    if (rec.substr(0, eq) == "size") return fail("tiêu đề pax có kích thước riêng");
    data.remove_prefix(len);
  }
  return path;
}

void putOctal(Header& h, size_t at, size_t width, long long v) {
  std::string digits(width - 1, '0');
  for (size_t i = width - 1; i-- > 0 && v > 0;) {
    digits[i] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  }
  std::memcpy(h.data() + at, digits.data(), width - 1);
  h[at + width - 1] = '\0';
}

Result<> putName(Header& h, const std::string& name) {
  if (name.size() <= 100) {
    std::memcpy(h.data(), name.data(), name.size());
    return {};
  }
  // ustar splits a long name at a '/' into a prefix of at most 155 bytes and a name of 100.
  for (size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    if (slash <= 155 && name.size() - slash - 1 <= 100 && slash + 1 < name.size()) {
      std::memcpy(h.data() + 345, name.data(), slash);
      std::memcpy(h.data(), name.data() + slash + 1, name.size() - slash - 1);
      return {};
    }
  }
  return fail("tên quá dài cho tar: " + name);
}

}  // namespace

Result<std::string> writeTar(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (e.type == EntryType::other) return fail("không ghi được mục đặc biệt: " + e.name);
    Header h{};
    std::string name = e.type == EntryType::directory ? e.name + "/" : e.name;
    if (auto put = putName(h, name); !put) return fail(put.error());
    putOctal(h, 100, 8, e.mode & 07777);
    putOctal(h, 108, 8, 0);
    putOctal(h, 116, 8, 0);
    putOctal(h, 124, 12, e.type == EntryType::file ? static_cast<long long>(e.data.size()) : 0);
    putOctal(h, 136, 12, std::max(0LL, e.mtime));
    h[156] = e.type == EntryType::directory ? '5' : '0';
    std::memcpy(h.data() + 257, "ustar", 6);
    std::memcpy(h.data() + 263, "00", 2);
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    putOctal(h, 148, 7, sum);
    h[155] = ' ';
    out.append(h.data(), h.size());
    if (e.type == EntryType::file) {
      out += e.data;
      out.append(padded(e.data.size()) - e.data.size(), '\0');
    }
  }
  out.append(2 * kBlock, '\0');
  return out;
}

Result<std::vector<Entry>> readTar(std::string_view archive) {
  std::vector<Entry> entries;
  std::string longName;
  size_t pos = 0;
  for (;;) {
    if (archive.size() - pos < kBlock) return fail("tar bị cắt cụt (thiếu phần kết thúc)");
    std::string_view block = archive.substr(pos, kBlock);
    pos += kBlock;
    if (allZero(block)) {
      if (archive.size() - pos < kBlock || !allZero(archive.substr(pos, kBlock))) {
        return fail("tar bị cắt cụt (thiếu phần kết thúc)");
      }
      if (!allZero(archive.substr(pos))) return fail("dữ liệu thừa sau phần kết thúc của tar");
      if (!longName.empty()) return fail("tên dài không có mục đi kèm");
      return entries;
    }
    if (!checksumMatches(block)) return fail("tiêu đề tar sai tổng kiểm tra");
    auto size = number(block, 124, 12);
    if (!size) return fail(size.error());
    auto mode = number(block, 100, 8);
    if (!mode) return fail(mode.error());
    auto mtime = number(block, 136, 12);
    if (!mtime) return fail(mtime.error());
    char type = block[156];
    // Links and devices carry no data whatever their size field says.
    bool hasData =
        type != '1' && type != '2' && type != '3' && type != '4' && type != '5' && type != '6';
    size_t dataSize = hasData ? static_cast<size_t>(*size) : 0;
    if (static_cast<unsigned long long>(*size) > archive.size() ||
        padded(dataSize) > archive.size() - pos) {
      return fail("tar bị cắt cụt (dữ liệu của một mục thiếu)");
    }
    std::string_view data = archive.substr(pos, dataSize);
    pos += padded(dataSize);

    if (type == 'L') {
      longName = field(data, 0, data.size());
      continue;
    }
    if (type == 'x') {
      auto p = paxPath(data);
      if (!p) return fail(p.error());
      if (!p->empty()) longName = *p;
      continue;
    }
    if (type == 'g' || type == 'K') continue;

    Entry e;
    if (!longName.empty()) {
      e.name = longName;
      longName.clear();
    } else {
      std::string prefix;
      if (std::string_view(block.substr(257, 5)) == "ustar") prefix = field(block, 345, 155);
      e.name = field(block, 0, 100);
      if (!prefix.empty()) e.name = prefix + "/" + e.name;
    }
    e.typeflag = type;
    e.mode = static_cast<unsigned>(*mode & 07777);
    e.mtime = *mtime;
    if (type == '0' || type == '\0') {
      e.type = EntryType::file;
      e.data = std::string(data);
    } else if (type == '5') {
      e.type = EntryType::directory;
    } else {
      e.type = EntryType::other;
    }
    while (e.name.size() > 1 && e.name.back() == '/') e.name.pop_back();
    entries.push_back(std::move(e));
  }
}

Result<std::string> gzip(std::string_view bytes) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return fail("không khởi tạo được bộ nén");
  }
  std::string out;
  std::array<char, 65536> buf{};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  size_t left = bytes.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && left > 0) {
      zs.avail_in = static_cast<uInt>(std::min<size_t>(left, 1U << 30));
      left -= zs.avail_in;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&zs);
      return fail("nén thất bại");
    }
    out.append(buf.data(), buf.size() - zs.avail_out);
  }
  deflateEnd(&zs);
  return out;
}

Result<std::string> gunzip(std::string_view bytes, size_t maxSize) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return fail("không khởi tạo được bộ giải nén");
  std::string out;
  std::array<char, 65536> buf{};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  size_t left = bytes.size();
  for (;;) {
    if (zs.avail_in == 0 && left > 0) {
      zs.avail_in = static_cast<uInt>(std::min<size_t>(left, 1U << 30));
      left -= zs.avail_in;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
    if (out.size() > maxSize) {
      inflateEnd(&zs);
      return fail("dữ liệu giải nén quá lớn");
    }
    if (rc == Z_STREAM_END) break;
    bool stalled = rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0;
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || stalled) {
      inflateEnd(&zs);
      return fail(stalled ? "tệp nén bị cắt cụt" : "tệp nén bị hỏng");
    }
    if (rc == Z_OK && zs.avail_in == 0 && left == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return fail("tệp nén bị cắt cụt");
    }
  }
  bool trailing = zs.avail_in != 0 || left != 0;
  inflateEnd(&zs);
  if (trailing) return fail("dữ liệu thừa sau tệp nén");
  return out;
}

}  // namespace kestrava::targz

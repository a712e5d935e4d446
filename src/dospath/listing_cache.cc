// SPDX-License-Identifier: GPL-2.0-or-later
#include "dospath/listing_cache.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "dospath/directory_reader.h"
#include "dospath/dos_name.h"

namespace tarnove {

namespace {

// A directory time with nanoseconds comes from a file system that keeps
// them; one without may come from a file system that keeps whole seconds
// only (ext4 with small inodes), where two changes a second apart can
// share a time.
constexpr time_t kStillSeconds = 2;
constexpr long kStillNanoseconds = 10 * 1000 * 1000;
constexpr size_t kMaxCachedDirectories = 64;
constexpr size_t kMaxCachedNames = 16384;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when a change made after `now` is sure to move `stamp` on: file
// times come from the clock `now` was read from, cut to the file system's
// granularity, so the stamp must lie that far behind.
bool StillSince(const timespec& stamp, const timespec& now) {
  timespec limit = now;
  if (stamp.tv_nsec == 0) {
    limit.tv_sec -= kStillSeconds;
  } else if (limit.tv_nsec >= kStillNanoseconds) {
    limit.tv_nsec -= kStillNanoseconds;
  } else {
    limit.tv_sec -= 1;
    limit.tv_nsec += 1000000000L - kStillNanoseconds;
  }
  return stamp.tv_sec < limit.tv_sec ||
         (stamp.tv_sec == limit.tv_sec && stamp.tv_nsec <= limit.tv_nsec);
}

// File systems whose directories change their modification and change
// times with every entry added, removed or renamed. Others (procfs, network
// file systems with cached attributes) are listed every time.
bool StampsTrackEntries(int dir_fd) {
  struct statfs fs;
  if (fstatfs(dir_fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case 0x2fc12fc1:  // ZFS
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::vector<std::string>& Listing::DosNames() {
  if (!has_dos_names_) {
    dos_names_ = AssignDosNames(names);
    has_dos_names_ = true;
  }
  return dos_names_;
}

bool ReadListing(const std::string& host_dir, Listing* listing) {
  int error = 0;
  DirStream dir(OpenDirectory(host_dir, &error));
  if (dir.get() == nullptr) return false;
  *listing = Listing();
  struct stat st;
  if (::fstat(dirfd(dir.get()), &st) != 0) return false;
  listing->device = st.st_dev;
  listing->inode = st.st_ino;
  return ReadSortedNames(dir.get(), &listing->names, &error);
}

timespec ListingCache::RealClock() {
  // File timestamps come from this clock: a change made after this reading
  // is stamped no earlier than it, less the file system's rounding.
  timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

ListingCache::ListingCache(Clock clock) : clock_(std::move(clock)) {}

bool ListingCache::Stamp::operator==(const Stamp& other) const {
  return device == other.device && inode == other.inode && SameTime(modified, other.modified) &&
         SameTime(changed, other.changed);
}

Listing* ListingCache::Kept(const std::string& host_dir) {
  auto it = entries_.find(host_dir);
  if (it == entries_.end()) return nullptr;
  struct stat st;
  const char* path = host_dir.empty() ? "." : host_dir.c_str();
  if (::stat(path, &st) == 0 &&
      Stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim} == it->second.stamp) {
    it->second.last_used = ++uses_;
    return &it->second.listing;
  }
  cached_names_ -= it->second.listing.names.size();
  entries_.erase(it);
  return nullptr;
}

Listing* ListingCache::Get(const std::string& host_dir, Listing* scratch) {
  if (Listing* kept = Kept(host_dir)) return kept;

  // The time is read before the stamp, and the stamp before the names:
  // whatever changes after the stamp was taken moves it on.
  timespec now = clock_();
  int error = 0;
  DirStream dir(OpenDirectory(host_dir, &error));
  if (dir.get() == nullptr) return nullptr;
  struct stat st;
  if (::fstat(dirfd(dir.get()), &st) != 0) return nullptr;
  ++listings_;
  *scratch = Listing();
  scratch->device = st.st_dev;
  scratch->inode = st.st_ino;
  if (!ReadSortedNames(dir.get(), &scratch->names, &error)) return nullptr;
  size_t count = scratch->names.size();
  if (!StillSince(st.st_mtim, now) || !StillSince(st.st_ctim, now) || count > kMaxCachedNames ||
      !StampsTrackEntries(dirfd(dir.get()))) {
    return scratch;
  }

  Keep(host_dir,
       Entry{Stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim}, std::move(*scratch), 0});
  return &entries_.find(host_dir)->second.listing;
}

void ListingCache::Keep(const std::string& host_dir, Entry entry) {
  if (auto it = entries_.find(host_dir); it != entries_.end()) {
    cached_names_ -= it->second.listing.names.size();
    entries_.erase(it);
  }
  size_t count = entry.listing.names.size();
  if (count > kMaxCachedNames) return;
  while (!entries_.empty() &&
         (entries_.size() >= kMaxCachedDirectories || cached_names_ + count > kMaxCachedNames)) {
    auto oldest = entries_.begin();
    for (auto e = entries_.begin(); e != entries_.end(); ++e) {
      if (e->second.last_used < oldest->second.last_used) oldest = e;
    }
    cached_names_ -= oldest->second.listing.names.size();
    entries_.erase(oldest);
  }
  entry.last_used = ++uses_;
  entries_.emplace(host_dir, std::move(entry));
  cached_names_ += count;
}

// The exported form: per listing, its directory, its stamp, its names and
// (when made) their DOS names, each string led by its length. Only ever
// read by the same build, so native byte order will do.
namespace {

template <typename T>
void Put(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutString(std::string* out, const std::string& text) {
  Put<uint32_t>(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool done() const { return data_.empty(); }

  template <typename T>
  bool Get(T* value) {
    if (data_.size() < sizeof *value) return false;
    std::memcpy(value, data_.data(), sizeof *value);
    data_.remove_prefix(sizeof *value);
    return true;
  }

  bool GetString(std::string* text) {
    uint32_t size;
    if (!Get(&size) || data_.size() < size) return false;
    text->assign(data_.data(), size);
    data_.remove_prefix(size);
    return true;
  }

  bool GetStrings(std::vector<std::string>* texts) {
    uint32_t count;
    if (!Get(&count) || count > kMaxCachedNames) return false;
    texts->resize(count);
    for (std::string& text : *texts) {
      if (!GetString(&text)) return false;
    }
    return true;
  }

 private:
  std::string_view data_;
};

}  // namespace

std::string ListingCache::Export() const {
  std::string out;
  for (const auto& [host_dir, entry] : entries_) {
    PutString(&out, host_dir);
    Put(&out, entry.stamp);
    const Listing& listing = entry.listing;
    Put<uint32_t>(&out, static_cast<uint32_t>(listing.names.size()));
    for (const std::string& name : listing.names) PutString(&out, name);
    Put<uint8_t>(&out, listing.has_dos_names_ ? 1 : 0);
    if (listing.has_dos_names_) {
      Put<uint32_t>(&out, static_cast<uint32_t>(listing.dos_names_.size()));
      for (const std::string& name : listing.dos_names_) PutString(&out, name);
    }
  }
  return out;
}

void ListingCache::Absorb(std::string_view exported) {
  Reader in(exported);
  while (!in.done()) {
    std::string host_dir;
    Entry entry{};
    uint8_t has_dos_names;
    Listing& listing = entry.listing;
    if (!in.GetString(&host_dir) || !in.Get(&entry.stamp) || !in.GetStrings(&listing.names) ||
        !in.Get(&has_dos_names) || has_dos_names > 1 ||
        !std::is_sorted(listing.names.begin(), listing.names.end())) {
      return;
    }
    if (has_dos_names == 1) {
      if (!in.GetStrings(&listing.dos_names_) ||
          listing.dos_names_.size() != listing.names.size()) {
        return;
      }
      listing.has_dos_names_ = true;
    }
    listing.device = entry.stamp.device;
    listing.inode = entry.stamp.inode;
    Keep(host_dir, std::move(entry));
  }
}

}  // namespace tarnove

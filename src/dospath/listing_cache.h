// SPDX-License-Identifier: GPL-2.0-or-later
// The names of the host directories that DOS path resolution searches,
// kept for as long as the directories stay as they were. The door resolves
// the same configuration path for every upload, and every upper-cased
// component that is not its host name costs a listing of its directory;
// the owner of a cache (the door's file system, one command of tarnove-cmd)
// decides how long it lives.
#ifndef TARNOVE_DOSPATH_LISTING_CACHE_H_
#define TARNOVE_DOSPATH_LISTING_CACHE_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnove {

// A directory's names in byte order, with their DOS names once asked for.
struct Listing {
  std::vector<std::string> names;
  // The directory's identity, as it was when listed.
  dev_t device = 0;
  ino_t inode = 0;

  // The DOS name of each of `names` (see AssignDosNames), made on first use.
  const std::vector<std::string>& DosNames();

 private:
  friend class ListingCache;

  std::vector<std::string> dos_names_;
  bool has_dos_names_ = false;
};

// Reads the names of `host_dir` ("" is the current directory) into
// *listing; false when the directory cannot be read.
bool ReadListing(const std::string& host_dir, Listing* listing);

// Listings checked against their directory's identity and modification and
// change times before every use, so that what Get returns is always what a
// fresh listing would give. A listing is kept only when its directory's
// times lie behind `clock` by more than the file system's granularity (a
// change within the same tick may leave the times as they were): 10 ms
// for a time with nanoseconds, two seconds for one in whole seconds. Only
// on file systems whose directory times follow every entry added, removed
// or renamed, and for at most 64 directories and 16,384 names (the least
// recently used go first). Not locked: one thread at a time.
class ListingCache {
 public:
  // The time that directory times are compared with; file timestamps come
  // from CLOCK_REALTIME_COARSE, the default.
  using Clock = std::function<timespec()>;
  static timespec RealClock();

  explicit ListingCache(Clock clock = RealClock);
  ListingCache(const ListingCache&) = delete;
  ListingCache& operator=(const ListingCache&) = delete;

  // The names in `host_dir` as they are now; nullptr when it cannot be
  // read. Points into the cache or at *scratch, and stays valid until the
  // next call.
  Listing* Get(const std::string& host_dir, Listing* scratch);

  // The listing kept of `host_dir` when it is still what a fresh listing
  // would give (one stat tells); nullptr when none is kept, or the one
  // kept is out of date (it is dropped). Lists nothing. Valid until the
  // next call.
  Listing* Kept(const std::string& host_dir);

  // How many directories Get has listed (a kept listing that is still
  // current lists nothing).
  uint64_t listings() const { return listings_; }

  // The kept listings as bytes that Absorb takes, for a cache in another
  // process of the same build (a command server's, whose next command is
  // forked from it). Each is checked again before its first use there.
  std::string Export() const;

  // Takes the listings of `exported`, in place of any for the same
  // directory; stops at the first that does not read soundly.
  void Absorb(std::string_view exported);

 private:
  struct Stamp {
    dev_t device;
    ino_t inode;
    timespec modified;
    timespec changed;
    bool operator==(const Stamp& other) const;
  };
  struct Entry {
    Stamp stamp;
    Listing listing;
    uint64_t last_used;
  };

  void Keep(const std::string& host_dir, Entry entry);

  Clock clock_;
  std::unordered_map<std::string, Entry> entries_;
  size_t cached_names_ = 0;
  uint64_t uses_ = 0;
  uint64_t listings_ = 0;
};

}  // namespace tarnove

#endif  // TARNOVE_DOSPATH_LISTING_CACHE_H_

// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/testing/fake_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dospath/dos_path.h"
#include "text/text.h"

namespace tarnove {

namespace {

// Plays a DOS file system, a program runner and serial links from memory. Key turns a path into
// the form under which content, stamps and set failures are stored. An operation that is logged
// adds its entry first, then asks FailureFor, and only then touches the maps, so a refused call is
// on record but changes no file. Output files and locks write back through raw pointers into the
// file system, which therefore has to outlive them. Serial links append to one shared string in
// the same way.
class StringInputFile : public InputFile {
 public:
  explicit StringInputFile(std::string content) : content_(std::move(content)) {}
  // Hands out the content in pieces: five bytes read through a buffer of four give 4, then 1, then
  // 0 for the end. offset_ grows by no more than what is left, so the subtraction can't wrap.
  ssize_t Read(char* buffer, size_t size) override {
    size_t count = std::min(size, content_.size() - offset_);
    std::memcpy(buffer, content_.data() + offset_, count);
    offset_ += count;
    return static_cast<ssize_t>(count);
  }

 private:
  std::string content_;
  size_t offset_ = 0;
};

class StringOutputFile : public OutputFile {
 public:
  StringOutputFile(std::string* target, std::vector<std::string>* operations, std::string key,
                   int write_error)
      : target_(target), operations_(operations), key_(std::move(key)), write_error_(write_error) {}
  // Data lands in the stored file at once, before any Sync or Close. With a write error set
  // nothing is appended, and written_ makes Sync and Close repeat the error; a file opened but not
  // written to still closes with 0.
  int Write(std::string_view data) override {
    if (write_error_ != 0) {
      written_ = true;
      return write_error_;
    }
    target_->append(data);
    return 0;
  }
  int Sync() override {
    operations_->push_back("sync " + key_);
    return written_ ? write_error_ : 0;
  }
  int Close() override { return written_ ? write_error_ : 0; }

 private:
  std::string* target_;
  std::vector<std::string>* operations_;
  std::string key_;
  int write_error_;
  bool written_ = false;
};

class FakeFileLock : public FileLock {
 public:
  FakeFileLock(std::set<std::string>* locks, std::vector<std::string>* operations, std::string key)
      : locks_(locks), operations_(operations), key_(std::move(key)) {}
  // Giving up the lock object is what frees the path: the key leaves the shared set, and the next
  // TryLock of it can succeed.
  ~FakeFileLock() override {
    operations_->push_back("unlock " + key_);
    locks_->erase(key_);
  }

 private:
  std::set<std::string>* locks_;
  std::vector<std::string>* operations_;
  std::string key_;
};

}  // namespace

// "c:/bbs/a.txt" becomes "C:\BBS\A.TXT". A trailing separator is kept, so "TARNOVE\" and "TARNOVE"
// are two different keys.
std::string FakeFileSystem::Key(const std::string& path) {
  std::string key = UpperCase(path);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  return key;
}

int FakeFileSystem::FailureFor(const std::string& key) const {
  auto it = failures_.find(key);
  return it == failures_.end() ? 0 : it->second;
}

std::unique_ptr<InputFile> FakeFileSystem::OpenForReading(const std::string& path, int* error) {
  std::string key = Key(path);
  operations_.push_back("read " + key);
  if ((*error = FailureFor(key)) != 0) return nullptr;
  auto it = files_.find(key);
  if (it == files_.end()) {
    *error = ENOENT;
    return nullptr;
  }
  // The reader gets its own copy of the content, so later writes to the file, or its deletion,
  // don't disturb a read under way.
  return std::make_unique<StringInputFile>(it->second);
}

std::unique_ptr<OutputFile> FakeFileSystem::OpenForWriting(const std::string& path, WriteMode mode,
                                                           int* error) {
  std::string key = Key(path);
  operations_.push_back((mode == WriteMode::kAppend ? "append " : "write ") + key);
  if ((*error = FailureFor(key)) != 0) return nullptr;
  // Has to come before files_[key] below, which would create the entry. A new file draws a new
  // inode, while an existing one keeps its inode and only its time moves on; that is how a change
  // in place differs from a replacement in Identity.
  if (!files_.count(key)) stamps_[key] = {1, ++last_inode_, 0, 0};
  stamps_[key].modified_ns = ++last_time_;
  // Map entries stay where they are when others come and go, so the output file may keep this
  // address until this very file is erased.
  std::string& content = files_[key];
  if (mode == WriteMode::kCreateOrEmpty) content.clear();
  auto failing = write_failures_.find(key);
  return std::make_unique<StringOutputFile>(&content, &operations_, key,
                                            failing == write_failures_.end() ? 0 : failing->second);
}

int FakeFileSystem::Delete(const std::string& path) {
  std::string key = Key(path);
  operations_.push_back("delete " + key);
  if (int error = FailureFor(key)) return error;
  // The stamp goes with the file, so one made later under the same name gets a new inode.
  stamps_.erase(key);
  return files_.erase(key) ? 0 : ENOENT;
}

int FakeFileSystem::DeleteMatching(const std::string& pattern, int* deleted) {
  std::string key = Key(pattern);
  operations_.push_back("delete-matching " + key);
  *deleted = 0;
  if (int error = FailureFor(key)) return error;
  DosPathParts parts = SplitDosPath(key);
  // Walks all files, as directories hold no list of their own. "TARNOVE\*.TXT" takes a text file
  // in TARNOVE but none from elsewhere, and no match at all is still a success with a count of 0.
  for (auto it = files_.begin(); it != files_.end();) {
    DosPathParts file = SplitDosPath(it->first);
    if (file.directory == parts.directory && MatchesWildcard(file.name, parts.name)) {
      // Must precede the erase of the file, since it->first is gone with the entry.
      stamps_.erase(it->first);
      it = files_.erase(it);
      ++*deleted;
    } else {
      ++it;
    }
  }
  return 0;
}

int FakeFileSystem::MakeDirectory(const std::string& path) {
  std::string key = Key(path);
  operations_.push_back("mkdir " + key);
  if (int error = FailureFor(key)) return error;
  return directories_.insert(key).second ? 0 : EEXIST;
}

int FakeFileSystem::RemoveDirectory(const std::string& path) {
  std::string key = Key(path);
  operations_.push_back("rmdir " + key);
  if (int error = FailureFor(key)) return error;
  for (const auto& [name, content] : files_) {
    if (SplitDosPath(name).directory == key) return ENOTEMPTY;
  }
  return directories_.erase(key) ? 0 : ENOENT;
}

int FakeFileSystem::CheckWritableDirectory(const std::string& path) {
  std::string key = Key(path);
  while (key.size() > 1 && key.back() == '\\') key.pop_back();
  if (int error = FailureFor(key)) return error;
  if (directories_.count(key)) return read_only_.count(key) ? EACCES : 0;
  return files_.count(key) ? ENOTDIR : ENOENT;
}

int FakeFileSystem::CheckRoom(const std::string& path) {
  std::string key = Key(path);
  operations_.push_back("room " + key);
  return FailureFor(key);
}

bool FakeFileSystem::IsDirectory(const std::string& path) {
  return directories_.count(Key(path)) > 0;
}

std::optional<uint64_t> FakeFileSystem::FileSize(const std::string& path) {
  auto it = files_.find(Key(path));
  if (it == files_.end()) return std::nullopt;
  return it->second.size();
}

bool FakeFileSystem::SameFile(const std::string& a, const std::string& b) {
  std::string key_a = Key(a), key_b = Key(b);
  if (!files_.count(key_a) || !files_.count(key_b)) return false;
  // Link stores a pair in one order only, so both orders are looked up.
  return key_a == key_b || links_.count({key_a, key_b}) || links_.count({key_b, key_a});
}

std::optional<FileStamp> FakeFileSystem::Identity(const std::string& path) {
  std::string key = Key(path);
  auto it = files_.find(key);
  if (it == files_.end() || FailureFor(key) != 0) return std::nullopt;
  FileStamp stamp = stamps_[key];
  // Writers append to the content without touching the stamp, so the size is taken from the
  // content at the time of the call.
  stamp.size = it->second.size();
  return stamp;
}

std::optional<std::string> FakeFileSystem::ReadPart(const std::string& path, size_t count,
                                                    bool from_end, FileStamp* stamp, int* error) {
  std::string key = Key(path);
  if ((*error = FailureFor(key)) != 0) return std::nullopt;
  auto it = files_.find(key);
  if (it == files_.end()) {
    *error = directories_.count(key) ? EISDIR : ENOENT;
    return std::nullopt;
  }
  *stamp = stamps_[key];
  stamp->size = it->second.size();
  // Asking for 4 from the end of 10 bytes gives the 4 bytes from offset 6; asking for more than
  // there is gives the whole file.
  const size_t length = std::min(count, it->second.size());
  return it->second.substr(from_end ? it->second.size() - length : 0, length);
}

int FakeFileSystem::PinNames(const std::string& directory) {
  std::string key = Key(directory);
  operations_.push_back("pin " + key);
  return FailureFor(key);
}

int FakeFileSystem::Repin(const std::string& path) {
  std::string key = Key(path);
  operations_.push_back("repin " + key);
  if (int error = FailureFor(key)) return error;
  return files_.count(key) ? 0 : ENOENT;
}

int FakeFileSystem::CreateExclusive(const std::string& path) {
  std::string key = Key(path);
  operations_.push_back("create " + key);
  if (int error = FailureFor(key)) return error;
  if (files_.count(key) || directories_.count(key)) return EEXIST;
  files_[key] = "";
  stamps_[key] = {1, ++last_inode_, 0, ++last_time_};
  return 0;
}

int FakeFileSystem::Rename(const std::string& from, const std::string& to, bool replace) {
  std::string key_from = Key(from), key_to = Key(to);
  operations_.push_back("rename " + key_from + " " + key_to);
  // Both names are checked before anything moves, so a failed rename leaves the source in place.
  if (int error = FailureFor(key_from)) return error;
  if (int error = FailureFor(key_to)) return error;
  auto it = files_.find(key_from);
  if (it == files_.end()) return ENOENT;
  if (!replace && (files_.count(key_to) || directories_.count(key_to))) return EEXIST;
  std::string content = std::move(it->second);
  files_.erase(it);
  files_[key_to] = std::move(content);
  // Inode and time travel with the file: after a rename the new name has the identity of the old
  // one, not that of a file it replaced.
  stamps_[key_to] = stamps_[key_from];
  stamps_.erase(key_from);
  return 0;
}

std::string FakeFileSystem::HostLocation(const std::string& path) {
  if (path.size() >= 2 && (path[1] == ':' || path[0] == '\\')) return path;
  return current_directory + "\\" + path;
}

std::unique_ptr<FileLock> FakeFileSystem::TryLock(const std::string& path, LockTarget, int* error) {
  std::string key = Key(path);
  operations_.push_back("lock " + key);
  if ((*error = FailureFor(key)) != 0) return nullptr;
  // The insert both tests and takes the lock: it adds nothing when the path is held already, by an
  // earlier TryLock or by Hold.
  if (!locks_.insert(key).second) {
    *error = EWOULDBLOCK;
    return nullptr;
  }
  return std::make_unique<FakeFileLock>(&locks_, &operations_, key);
}

// Copies content and stamp as they are now. The two names share an inode from then on, but a later
// write to one isn't carried over to the other.
void FakeFileSystem::Link(const std::string& path, const std::string& alias) {
  files_[Key(alias)] = files_[Key(path)];
  stamps_[Key(alias)] = stamps_[Key(path)];
  links_.insert({Key(path), Key(alias)});
}

std::string FakeFileSystem::Content(const std::string& path) const {
  auto it = files_.find(Key(path));
  return it == files_.end() ? "" : it->second;
}

std::vector<std::string> FakeFileSystem::FileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, content] : files_) names.push_back(name);
  return names;
}

// The call is recorded even when the start fails. on_command runs before times_out is asked, so a
// command stopped at its time bound has already left its files. The functions see only calls with
// two arguments, the second being the command line.
int FakeProgramRunner::Run(const std::string& program, const std::vector<std::string>& args,
                           int* status) {
  calls_.push_back({program, args});
  *status = 0;
  if (start_error) return start_error;
  if (on_command && args.size() == 2) on_command(args[1]);
  if (times_out && args.size() == 2 && times_out(args[1])) return ETIMEDOUT;
  if (exit_status && args.size() == 2) *status = exit_status(args[1]);
  return 0;
}

std::vector<std::string> FakeProgramRunner::CommandLines() const {
  std::vector<std::string> lines;
  // A call of another shape gives an empty entry, which keeps the positions in step with calls().
  for (const Call& call : calls_) lines.push_back(call.args.size() == 2 ? call.args[1] : "");
  return lines;
}

// With fail_at_ 3 the first three bytes go out and the fourth and later ones fail, because count_
// stops growing there. A negative value turns failing off.
bool FakeCallerLink::Send(char c) {
  if (fail_at_ >= 0 && count_ >= fail_at_) return false;
  ++count_;
  *sent_ += c;
  return true;
}

std::unique_ptr<CallerLink> FakeSerialPorts::Open(int port, const std::string& open_text,
                                                  std::string* error) {
  opened.push_back(std::to_string(port) + " " + open_text);
  if (!open_error.empty()) {
    *error = open_error;
    return nullptr;
  }
  // Each link counts its bytes from 0 and keeps the fail_at of the moment it was opened, while all
  // add to the same `sent`.
  return std::make_unique<FakeCallerLink>(&sent, fail_at);
}

std::unique_ptr<CallerLink> FakeSerialPorts::OpenHandle(int handle, std::string* error) {
  opened.push_back("handle " + std::to_string(handle));
  if (!open_error.empty()) {
    *error = open_error;
    return nullptr;
  }
  return std::make_unique<FakeCallerLink>(&sent, fail_at);
}

}  // namespace tarnove

// PKZIP -d, through libzip, which copies the members it keeps raw, whatever
// their method, and writes the new archive to a temporary file that is
// flushed and renamed over the old one.
#include "zipdel/pkzip_delete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "archiver/archive_module.h"
#include "archiver/archiver.h"
#include "archiver/commands.h"
#include "archiver/pkzip_place.h"
#include "formats/zip/zip_archive.h"
#include "util/ascii.h"
#include "zipdel/libzip_source.h"

namespace tarnove {
namespace {

bool SameMembers(zip_t* zip, const CentralDirectory& directory) {
  const std::vector<CentralEntry>& entries = directory.entries;
  if (zip_get_num_entries(zip, 0) != static_cast<zip_int64_t>(entries.size())) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, i, ZIP_FL_ENC_RAW, &st) != 0) return false;
    const char* name = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
    const CentralEntry& entry = entries[i];
    bool same = name != nullptr && entry.raw_name == name && (st.valid & ZIP_STAT_SIZE) &&
                st.size == entry.uncompressed_size && (st.valid & ZIP_STAT_COMP_SIZE) &&
                st.comp_size == entry.compressed_size && (st.valid & ZIP_STAT_CRC) &&
                st.crc == entry.crc && (st.valid & ZIP_STAT_COMP_METHOD) &&
                st.comp_method == entry.method;
    if (!same) return false;
  }
  return true;
}

}  // namespace

int DeleteMembers(const std::string& dos_name, const std::string& member,
                  const ArchiverOptions& options, std::ostream& out) {
  ArchivePlace place;
  std::string reason;
  if (!OpenPlace(dos_name, options, &place, &reason)) {
    out << "PKZIP: Warning! " << dos_name << " " << reason << "; left unchanged\r\n";
    return 1;
  }
  // The project's reader judges the archive, as PKUNZIP did, and libzip,
  // which would refuse sound archives that Info-ZIP passes (padding after
  // the end record, dates that differ between the headers), must then see
  // the very same members.
  ArchiveProblem problem;
  std::optional<SoundArchive> archive = OpenSoundArchive(place.file.get(), &problem);
  WriteTarget target{place.dir.get(), place.name};
  ZipHandle zip;
  if (archive) zip = OpenZip(place.file.get(), &target, &problem, /*check_consistency=*/false);
  if (zip && !SameMembers(zip.get(), archive->directory)) {
    problem.reason = "has an inconsistent directory";
    zip.reset();
  }
  if (!zip) {
    out << "PKZIP: Warning! " << dos_name << " " << problem.reason << "; left unchanged\r\n";
    return 1;
  }
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::string wanted = AsciiUpperCase(member);
  std::vector<zip_uint64_t> matches;
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) continue;
    std::string name = MemberDisplayName(raw);
    if (AsciiUpperCase(name) == wanted) {
      matches.push_back(static_cast<zip_uint64_t>(i));
      names.push_back(name);
    }
  }
  if (matches.empty()) {
    out << "PKZIP: No member " << member << " in " << dos_name << "\r\n";
    return 1;
  }
  // libzip deletes an archive that is left without members; an upload must
  // never vanish that way.
  if (static_cast<zip_int64_t>(matches.size()) == count) {
    out << "PKZIP: Warning! Deleting " << member << " would leave " << dos_name
        << " without members; left unchanged\r\n";
    return 1;
  }
  for (size_t i = 0; i < matches.size(); ++i) {
    if (zip_delete(zip.get(), matches[i]) != 0) {
      out << "PKZIP: Warning! " << names[i] << " cannot be deleted: " << zip_strerror(zip.get())
          << "; " << dos_name << " left unchanged\r\n";
      return 1;
    }
  }
  zip_t* raw = zip.release();
  if (zip_close(raw) != 0) {
    out << "PKZIP: Warning! " << dos_name << " cannot be rewritten: " << zip_strerror(raw)
        << "; left unchanged\r\n";
    zip_discard(raw);
    return 1;
  }
  for (const std::string& name : names) out << "Deleting: " << name << "\r\n";
  return 0;
}

int RunPkzipDelete(const std::vector<std::string>& args, CommandIo& io) {
  if (args.size() == 3 && IsPkzipDelete(args)) {
    ArchiverOptions options = OptionsFor(io);
    return DeleteMembers(args[1], args[2], options, io.out);
  }
  io.err << kPkzipUsage;
  return 2;
}

}  // namespace tarnove

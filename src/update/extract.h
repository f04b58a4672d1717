#pragma once
// Unpacking an update package: a gzip-compressed tar archive with one top-level folder, whose
// contents become the new application folder.
//
// Every entry loses its first path component and is written below the destination folder:
// regular files, folders, symbolic links and hard links; other kinds (devices, FIFOs) are
// skipped. Nothing is ever written outside the destination: an absolute path or a ".." component
// is refused, every folder on the way is opened without following symbolic links (so a link
// planted by an earlier entry cannot redirect a later one), and a hard link must name an entry
// inside the destination. Permission bits survive without set-user-ID, set-group-ID and sticky.

#include "update/errors.h"
#include "update/package_file.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace velto::update {

// `destination` must exist. On failure it may hold part of the archive; the caller removes it.
// The package is read from its file a block at a time, never whole.
UpdateResult<void> extract_package(const PackageFile& package,
                                   const std::filesystem::path& destination);

} // namespace velto::update

// The user's Trash in the layout freedesktop.org gives it, so the desktop's Trash can
// show and restore what we put there: the home trash ($XDG_DATA_HOME/Trash, ~/.local/share/Trash by default)
// for files on its file system, else the trash at the top of the file's own file system ($topdir/.Trash/$uid
// when an administrator made $topdir/.Trash, else $topdir/.Trash-$uid). Each file lies in "files/NAME" with
// "info/NAME.trashinfo" beside it holding the original path (percent-encoded; relative to $topdir in a
// top-directory trash) and the deletion date.
#pragma once

#include <string>

#include "imaging/image.hpp"

namespace vellumo {

struct TrashEntry {
    std::string original;  // the path the file had (and gets back)
    std::string file;      // where it lies in the trash
    std::string info;      // its .trashinfo
};

// Reserves a place in the trash for the file at `original`: finds the trash of its file system and a name
// there, and writes the .trashinfo at once (that file is the reservation). Nothing is moved yet.
Result<TrashEntry> reserve_in_trash(const std::string& original);

// Puts the file into its place while it also stays where it is: a hard link within one file system, a
// complete copy otherwise. The result that replaces it can then be renamed over it, so the path always holds
// either the complete original or the complete result.
Status keep_copy_in_trash(const TrashEntry& e);

// Moves the file into its place: a rename, or across file systems a complete copy, then the removal.
Status move_to_trash(const TrashEntry& e);

// Takes back a reservation: the .trashinfo goes, and the trashed file with it when it is the same file as
// the one still at the original path. A file that exists only in the trash stays there.
void withdraw_from_trash(const TrashEntry& e);

// Puts the trashed file back at its original path and removes the .trashinfo. With `replace` it takes the
// place of whatever is there (a result being undone, which the caller has already kept in the trash);
// otherwise a file at the original path refuses the restore.
Status restore_from_trash(const TrashEntry& e, bool replace);

// Whether two paths hold the same file: one inode, or two regular files of equal bytes (a copy across file
// systems).
bool same_file(const std::string& a, const std::string& b);

// The .trashinfo text for a file deleted from `path_field` (already relative to $topdir where it must be)
// at `deleted` (local time, "2025-06-01T12:00:00").
std::string trashinfo_text(const std::string& path_field, const std::string& deleted);

// The local time now, as the DeletionDate key has it ("2025-06-01T12:00:00").
std::string local_time_text();

// Percent-encoding of a path for the Path key: every byte but ASCII letters, digits, "/" and "-_.!~*'()"
// becomes %XX.
std::string percent_encode_path(std::string_view path);

}  // namespace vellumo

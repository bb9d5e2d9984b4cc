#pragma once

#include <string>
#include <string_view>

// Files and folders as the reader's configuration names them.
namespace commonlib::utility {

// True when the file can be opened for reading; a folder is no file.
bool fileExists(std::string_view path);

// The current directory, of any length; empty (with errno set) when it cannot
// be read.
std::string currentDirectory();

// Creates the folder and any missing parents, through the file system and
// never a shell, so blanks and shell characters are just part of the name.
// Windows separators ('\') are taken as '/'. True only when the folder was
// created: an existing folder or file of that name gives false.
bool createDirectory(std::string_view path);

}  // namespace commonlib::utility

#pragma once
// The subcommands of fvb. Each takes the arguments after its name and returns the exit
// status: 0 every file was handled, 1 some could not be read, 2 bad usage.
#include <cstdint>
#include <string>
#include <vector>

#include "../common/json_text.h"

namespace fv::fvb {

using TArgs = std::vector<std::string>;

int CmdInfo(const TArgs& args);
int CmdExif(const TArgs& args);
// the ID3 text frames of music files
int CmdId3(const TArgs& args);
int CmdThumb(const TArgs& args);
// the library of the browser's data folder
int CmdScan(const TArgs& args);
int CmdLs(const TArgs& args);
int CmdFind(const TArgs& args);
int CmdApi(const TArgs& args);
int CmdThumbs(const TArgs& args);
int CmdCalendar(const TArgs& args);
int CmdAlbums(const TArgs& args);
// one full pass of the file updater
int CmdUpdate(const TArgs& args);
// changes to one photo file (the library's item follows when the file is in it)
int CmdDate(const TArgs& args);
int CmdRename(const TArgs& args);
int CmdSaveAs(const TArgs& args);
// photos copied or moved into a folder, the library following
int CmdCp(const TArgs& args);
int CmdMv(const TArgs& args);

// the lines "fvb COMMAND --help" prints under the usage line (null when the usage says it all)
const char* CommandDetails(const std::string& command);
// photo-book uploads (cmd_upload.cpp, cmd_backupload.cpp)
int CmdUpload(const TArgs& args);
int CmdBackUpload(const TArgs& args);
int CmdUseLog(const TArgs& args);
// photos printed through the spooler or into a PDF file (built with the Qt print library)
int CmdPrint(const TArgs& args);
// the start parameters for a service root and a session
void UseService(const std::string& root, const std::string& session);

// a whole decimal number within lo..hi
bool ParseInt(const std::string& s, int lo, int hi, int& out);

}  // namespace fv::fvb

namespace fv::fvb {

// how a picture file is laid out, from its first bytes
// flPicture: PNG, GIF, WebP or HEIF (their EXIF lies in a chunk or item of their own)
enum TFileLayout { flUnreadable, flJpeg, flTiff, flPicture, flOther };
TFileLayout SniffFile(const std::string& path, std::string& error);

// The item kind the library's file-type registry gives the file's extension (every kind
// registered), or false when the registry does not list it.
bool RegisteredKind(const std::string& path, uint8_t& kind);

}  // namespace fv::fvb

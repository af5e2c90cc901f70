#include "sources/album_importer.h"

#include "core/file_functions.h"

namespace fv {

std::string TMirabeloAlbumInporter::GetPelmorDataFolder() {
    std::string data = GetAppDataFolder();
    return data.empty() ? std::string() : data + "/Kestrona/PELMOR";
}

bool TMirabeloAlbumInporter::PelmorDataFolderExists() {
    std::string folder = GetPelmorDataFolder();
    return !folder.empty() && DirectoryExists(folder);
}

}  // namespace fv

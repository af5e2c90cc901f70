// fvb: the command-line face of the photo library.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "commands.h"
#include "sources/eyefi_folder.h"
#include "thumbs/engine_image_cache.h"
#include "library/image_facts.h"
#include "version_info.h"

namespace {

// One row of the command table: the name compared with argv[1], the line shown in the general
// usage and for "--help", and the function run with the arguments after the name.
struct TCommand {
    const char* Name;
    const char* Usage;
    std::function<int(const fv::fvb::TArgs&)> Run;
};

// Usage lists the commands in this order, and lookups take the first row whose name matches. The
// "print" row exists only when FV_FVB_PRINT is defined; without it, "fvb print" is reported as an
// unknown command.
const TCommand kCommands[] = {
    {"info", "info FILE...            size, kind, orientation, date, EXIF and thumbnail of each file", fv::fvb::CmdInfo},
    {"exif", "exif [--json] FILE...   the EXIF tags of each file", fv::fvb::CmdExif},
    {"id3", "id3 [--json] FILE...    the ID3 title and text frames of each music file", fv::fvb::CmdId3},
    {"thumb", "thumb FILE --size N --out OUT [--reduce R] [--method M]   the pipeline's thumbnail, upright", fv::fvb::CmdThumb},
    {"scan", "scan [--json] [--threads N] DIR...   brings folders into the library: new, changed and missing photos", fv::fvb::CmdScan},
    {"ls", "ls [--json] [--sort name|mtime|date|manual] [--desc] PATH|CARD-URL   the photos of a library folder or a card root", fv::fvb::CmdLs},
    {"find", "find [--json] [criteria]   photos of the library that pass a filter (fvb find --help)", fv::fvb::CmdFind},
    {"api", "api [--service ROOT] [--json] CALL key=value...   one photo-book service call and its result", fv::fvb::CmdApi},
    {"thumbs", "thumbs DIR [--size N] [--threads N] [--export OUTDIR]   a folder's thumbnails into the cache", fv::fvb::CmdThumbs},
    {"calendar", "calendar [--json] [YEAR[/MONTH]]   the library's shooting days with their photo counts", fv::fvb::CmdCalendar},
    {"albums", "albums [--json]          the album tree with entry counts", fv::fvb::CmdAlbums},
    {"update", "update [--json] [--service ROOT] [sessionid=ID]   one full pass of the file updater: wireless card, albums, registered folders, calendar, drives", fv::fvb::CmdUpdate},
    {"date", "date --to \"yyyy-mm-dd hh:nn:ss\" [--year|--month|--day|--time] FILE...   new shooting dates, in place", fv::fvb::CmdDate},
    {"save-as", "save-as FILE OUT [--size WxH [--crop]] [--quality Q] [--replace]   an upright JPEG copy with the camera data", fv::fvb::CmdSaveAs},
    {"rename", "rename FILE NAME         a photo's new file name (never replacing a file)", fv::fvb::CmdRename},
    {"cp", "cp [--answer yes|no|all|none|abort] FILE... DIR   photos copied into a folder, marks and comments along", fv::fvb::CmdCp},
    {"mv", "mv [--answer yes|no|all|none|abort] FILE... DIR   photos moved into a folder, keeping their library data", fv::fvb::CmdMv},
    {"upload", "upload [--kind pages|cover|icon] --session ID --book ID PATH...   one photo-book upload job", fv::fvb::CmdUpload},
    {"backupload", "backupload [--passes N] [--limit KB] --session ID   passes of the background uploader, without waits", fv::fvb::CmdBackUpload},
    {"uselog", "uselog [--json] [--send]   the usage log and the closed logs waiting to be posted", fv::fvb::CmdUseLog},
#ifdef FV_FVB_PRINT
    {"print", "print [--printer Q | --pdf FILE] [--grid CxR] [--pages A-B] [--copies N] [--collate|--no-collate] [--fill] [--captions name,date] [--page-numbers] [--portrait] PHOTO...   photos printed in a grid", fv::fvb::CmdPrint},
#endif
};

// Help that was asked for goes to stdout; usage shown because of an error goes to stderr.
void Usage(FILE* to) {
    std::fprintf(to, "usage: fvb COMMAND [ARGS]\n       fvb COMMAND --help\n       fvb --version\ncommands:\n");
    for (const auto& c : kCommands) std::fprintf(to, "  %s\n", c.Usage);
}

// "-h" counts the same as "--help".
bool IsHelp(const char* a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }

// "fvb COMMAND --help": the command's usage on standard output (asked for, so not an error); a
// "--help" after "--" is an argument like any other
bool WantsHelp(int argc, char** argv) {
    // The scan starts after the program and command names and stops at "--", so "fvb cp -- --help
    // DIR" runs cp instead of printing its usage.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (IsHelp(argv[i])) return true;
    }
    return false;
}

}  // namespace

// The order of checks: no command gives usage on stderr and status 2, "--help" or "-h" as the
// first word gives usage on stdout and 0, then per-command help, then "--version", and only then
// is the engine assembled and the command run.
int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    if (IsHelp(argv[1])) {
        Usage(stdout);
        return 0;
    }
    // Per-command help is answered before AssembleEngine, so asking for help never starts the
    // engine. An unknown name falls through to the error at the end.
    for (const auto& c : kCommands)
        if (std::strcmp(argv[1], c.Name) == 0 && WantsHelp(argc, argv)) {
            std::printf("usage: fvb %s\n", c.Usage);
            // The extra lines are printed only when CommandDetails gives a non-null text for the
            // command.
            if (const char* more = fv::fvb::CommandDetails(c.Name)) std::fputs(more, stdout);
            return 0;
        }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("fvb %s\n", FV_VERSION_STRING);
        return 0;
    }
    // the library commands use the browser's library, thumbnail cache included
    fv::AssembleEngine();
    // card roots in the folder data load as card roots
    fv::InstallWirelessCardFolders();
    // Only the program and command names are dropped, so a "--" reaches the command itself.
    fv::fvb::TArgs args(argv + 2, argv + argc);
    for (const auto& c : kCommands)
        if (std::strcmp(argv[1], c.Name) == 0) return c.Run(args);
    // An unknown command is an error of usage: status 2 with the full usage on stderr.
    std::fprintf(stderr, "fvb: unknown command \"%s\"\n", argv[1]);
    Usage(stderr);
    return 2;
}

#include "library/engine_item_ops.h"

#include "core/engine.h"
#include "core/file_functions.h"
#include "core/log.h"
#include "library/catalog_item.h"
#include "library/copy_move.h"

namespace fv {

namespace {

// nobody to ask: an existing file is never replaced, and is listed
class TNoReplaceHost : public TCopyMoveHost {
public:
    explicit TNoReplaceHost(const TFolderOpProgress& progress) : FProgress(progress) {}
    int AskOverwrite(const TCopyMoveConflict&) override { return cmaNo; }
    int AskReadOnly(const TCopyMoveConflict&) override { return cmaNo; }
    void Progress(const TCopyMoveItem&, int, const std::string& sourcePath) override { FCurrent = sourcePath; }
    void FileProgress(uint64_t done, uint64_t total) override {
        if (!FProgress) return;
        TFileOpProgress p;
        p.BytesDone = done;
        p.BytesTotal = total;
        p.Current = FCurrent;
        if (!FProgress(p) && Run) Run->Terminate();  // the current file is taken back
    }
    TCopyMoveThread* Run = nullptr;

private:
    const TFolderOpProgress& FProgress;
    std::string FCurrent;
};

TItemCopyResult CopyOrMoveItems(const std::vector<TCatalogItem*>& items, const std::string& targetFolder, bool move,
                                const TFolderOpProgress& progress) {
    const char* label = move ? "CorvaEngineMoveItems" : "CorvaEngineCopyItems";
    const std::string target = ExcludeTrailingPathDelimiters(targetFolder);
    if (target.empty() || !DirectoryExists(target)) {
        std::string text = Format("%s でエラーが発生しました。\r\n\r\n%s に%sすることはできません。\r\n", label,
                                  targetFolder.c_str(), move ? "移動" : "コピー");
        WriteLog(text);
        throw ECorvaEngineError(text);
    }
    TNoReplaceHost host(progress);
    TCopyMoveThread run(items, !move, target, &host);
    host.Run = &run;
    run.Run();
    TItemCopyResult result;
    result.Done = run.Result().Done;
    result.Failed = run.Result().Failed;
    for (const std::string& path : run.Result().Declined) result.Failed.push_back(path + ": 同じ名前のファイルがあります。");
    return result;
}

}  // namespace

TItemCopyResult CorvaEngineCopyItems(const std::vector<TCatalogItem*>& items, const std::string& targetFolder,
                                     const TFolderOpProgress& progress) {
    return CopyOrMoveItems(items, targetFolder, false, progress);
}

TItemCopyResult CorvaEngineMoveItems(const std::vector<TCatalogItem*>& items, const std::string& targetFolder,
                                     const TFolderOpProgress& progress) {
    return CopyOrMoveItems(items, targetFolder, true, progress);
}

}  // namespace fv

// libFuzzer target: the wireless card as the service and the folder data give it. The first byte
// picks the input: 0 a directory answer applied to a card folder (twice, the second time over
// the items of the first), 1 the folder data body with card roots in the card-aware tree loader
// (and what loaded saves and loads again), 2 a service date-time; the rest is its body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/api.h"
#include "sources/eyefi_folder.h"

namespace {

// every item of a card folder is named by one safe component
void CheckNames(fv::TFolder& folder) {
    fv::TItemList items;
    folder.GetItems(items);
    for (fv::TCatalogItem* it : items)
        if (!fv::IsSafePathComponent(it->GetFileName())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fv;
    if (size == 0) return 0;
    const uint8_t selector = data[0] % 3;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (selector) {
        case 0: {
            TEyeFiRootFolder root(EyeFiDriveInfo("http://127.0.0.1/remote/"));
            for (int pass = 0; pass < 2; ++pass) {
                TItemList list;
                TEyeFiRefresh r;
                const int before = root.GetItemCount();
                try {
                    root.CheckFolderItems(body, &list, r);
                } catch (const EEyeFiFolderError&) {
                    if (root.GetItemCount() != before) std::abort();  // a broken answer changes nothing
                    return 0;
                }
                if (static_cast<int>(list.size()) != root.GetItemCount()) std::abort();
                CheckNames(root);
            }
            break;
        }
        case 1: {
            TBytesStream s(data + 1, size - 1);
            TFolderTreeListEyeFi tree;
            try {
                tree.LoadTree(s);
            } catch (const Exception&) {
                return 0;
            }
            TMemoryStream saved;
            int32_t count = 0;
            tree.SaveTree(saved, count);
            if (count != tree.GetTotalItemCount()) std::abort();
            saved.SetPosition(0);
            TFolderTreeListEyeFi again;
            again.LoadTree(saved);  // must not raise: we wrote it
            if (again.GetTotalItemCount() != count) std::abort();
            break;
        }
        default: {
            try {
                TDateTime d = ParseServiceDateTime(body);
                if (!(d > -700000 && d < 3000000)) std::abort();
            } catch (const EEyeFiDateError&) {
            }
            break;
        }
    }
    return 0;
}

/*
 * The info frames' window-free rules live here: row texts from a catalog item, and the two-way
 * mapping between the corrections frame's combo indices and a TCorrectionRecord. ChoiceOf maps
 * record to indices. It falls back to a default index for a value no list holds. RecordOf maps
 * back, clamping each index and starting from the old record. TagHelpUrl keeps only the scheme and
 * host of the help address.
 */
#include "ui/info/info_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image/effects.h"
#include "library/catalog_item.h"
#include "library/item_ops.h"
#include "metadata/exif_present.h"
#include "platform/datetime.h"

namespace fv {

const std::vector<std::string>& FileRowLabels() {
    static const std::vector<std::string> labels = {"ファイル名　：", "フォルダ　：", "ﾌｧｲﾙｻｲｽﾞ　：", "写真サイズ　：",
                                                    "撮影日時　：",   "コメント　：", "更新日時　："};
    return labels;
}

TFileRows FileRowsOf(const TCatalogItem* item) {
    TFileRows r;
    if (!item || IsItemGone(item)) return r;
    r.Name = item->GetFileName();
    r.Folder = item->GetFolderPath();
    r.FileSize = FormatFloatPattern("#,##0 \"(Bytes)\"", static_cast<double>(item->GetFileSize()));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d x %d (Pixels)", item->GetWidth(), item->GetHeight());
    r.PixelSize = buf;
    // A date of zero or less leaves the row empty.
    if (item->GetShootingDate() > 0) r.ShootingDate = FormatDateTimeText(item->GetShootingDate());
    r.Comment = item->GetComment();
    if (item->GetFileTime() > 0) r.FileDate = FormatDateTimeText(item->GetFileTime());
    return r;
}

namespace info_effect {

std::vector<std::string> ExposureItems() {
    std::vector<std::string> items;
    // the sections of "\"+\"0.0;\"-\"0.0;\"標準\"": a sign before the number, a word for none
    for (int i = -10; i <= 10; ++i)
        items.push_back(i == 0 ? std::string("標準") : (i > 0 ? "+" : "-") + FormatFloatPattern("0.0", std::fabs(0.3 * i)));
    return items;
}

// Inverse of ExposureFromIndex (10 * index - 100): -30 gives -3 + 10 = 7, and 70 - 100 = -30
// again. Division truncates, so -35 also gives 7, and 150 clamps from 25 to 20.
int IndexFromExposure(int value) { return std::clamp(value / 10 + 10, 0, 20); }

std::vector<std::string> GammaItems() {
    std::vector<std::string> items;
    // Item 10 stands for the stored gamma 100 (GammaFromIndex(10)), the value HasCorrections
    // treats as neutral.
    for (int i = 0; i <= 30; ++i) items.push_back(i == 10 ? std::string("標準") : FormatFloatPattern("0.0", 0.1 * i));
    return items;
}

// 155 gives 15; a value of 310 or more clamps to 30.
int IndexFromGamma(int value) { return std::clamp(value / 10, 0, 30); }

std::vector<std::string> ContrastItems() { return {"超軟調", "軟調", "やや軟調", "標準", "やや硬調", "硬調", "超硬調"}; }
const std::vector<int>& ContrastValues() {
    // Index 3 holds 0, the neutral value that ChoiceOf falls back to.
    static const std::vector<int> v = {-45, -30, -15, 0, 15, 30, 45};
    return v;
}
std::vector<std::string> SharpItems() { return {"最弱", "弱く", "やや弱く", "標準", "やや強く", "強く", "最強"}; }
const std::vector<int>& SharpCodes() {
    // Parallel to SharpItems; index 3 holds code 0.
    static const std::vector<int> v = {37, 12, 11, 0, 8, 9, 10};
    return v;
}
const std::vector<int>& ColorCodes() {
    static const std::vector<int> v = {0, 1, 2, 3, 4, 5, 6, 7};
    return v;
}
std::vector<std::string> ColorItems() {
    std::vector<std::string> items;
    for (int c : ColorCodes()) items.push_back(c == 0 ? std::string("標準") : EffectName(c));
    return items;
}
const std::vector<int>& EtcCodes() {
    static const std::vector<int> v = {0, 16, 17, 13, 14, 15, 39, 21, 22, 40};
    return v;
}
std::vector<std::string> EtcItems() {
    std::vector<std::string> items;
    for (int c : EtcCodes()) items.push_back(c == 0 ? std::string("標準") : EffectName(c));
    return items;
}

// The first match wins.
int IndexOf(const std::vector<int>& values, int value, int otherwise) {
    auto it = std::find(values.begin(), values.end(), value);
    return it == values.end() ? otherwise : static_cast<int>(it - values.begin());
}

TEffectChoice ChoiceOf(const TCorrectionRecord& r) {
    TEffectChoice c;
    c.Exposure = IndexFromExposure(r.Brightness);
    c.Gamma = IndexFromGamma(r.Gamma);
    // the contrast is a signed byte in the frame's eyes
    c.Contrast = IndexOf(ContrastValues(), static_cast<int8_t>(r.Contrast), 3);
    // A sharpness code not in the list shows as index 3, the entry with code 0.
    c.Sharp = IndexOf(SharpCodes(), r.Filter1, 3);
    c.Color = IndexOf(ColorCodes(), r.Filter2, 3);
    c.Automatic = r.Filter3 == kAutomaticFilter;
    // When the automatic filter is on, Filter3 holds no Etc code, so the Etc list shows its first
    // entry.
    c.Etc = c.Automatic ? 0 : IndexOf(EtcCodes(), r.Filter3, 0);
    return c;
}

TCorrectionRecord RecordOf(const TEffectChoice& c, const TCorrectionRecord& old) {
    // Starting from the old record keeps every field the controls do not show.
    TCorrectionRecord r = old;
    r.Brightness = ExposureFromIndex(std::clamp(c.Exposure, 0, 20));
    r.Gamma = GammaFromIndex(std::clamp(c.Gamma, 0, 30));
    // Clamping keeps any caller's index inside the seven-entry lists.
    r.Contrast = ContrastValues()[static_cast<size_t>(std::clamp(c.Contrast, 0, 6))];
    r.Filter1 = static_cast<uint8_t>(SharpCodes()[static_cast<size_t>(std::clamp(c.Sharp, 0, 6))]);
    r.Filter2 = static_cast<uint8_t>(ColorCodes()[static_cast<size_t>(std::clamp(c.Color, 0, 7))]);
    // The automatic box wins over the Etc choice.
    r.Filter3 = c.Automatic ? kAutomaticFilter : static_cast<uint8_t>(EtcCodes()[static_cast<size_t>(std::clamp(c.Etc, 0, 9))]);
    // The default choice (10, 10, 3, 3, 0, 0, not automatic) gives Brightness 0, Gamma 100,
    // Contrast 0 and all filters 0, so Enabled is 0.
    r.Enabled = HasCorrections(r) ? 1 : 0;
    return r;
}

bool HasCorrections(const TCorrectionRecord& r) {
    // Filter3 set to the automatic marker counts as a correction.
    return r.Brightness != 0 || r.Gamma != 100 || r.Contrast != 0 || r.Filter1 != 0 || r.Filter2 != 0 || r.Filter3 != 0;
}

}  // namespace info_effect

std::string TagHelpUrl(const std::string& helpUrl) {
    size_t scheme = helpUrl.find("://");
    if (scheme == std::string::npos) return {};
    std::string s = helpUrl.substr(0, scheme);
    // The scheme is compared without regard to case, so "HTTPS" passes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (s != "http" && s != "https") return {};
    // The host ends at the first '/', '?' or '#' after "://"; everything from there on is replaced
    // by the help page's path.
    size_t hostEnd = helpUrl.find_first_of("/?#", scheme + 3);
    std::string origin = helpUrl.substr(0, hostEnd == std::string::npos ? helpUrl.size() : hostEnd);
    // An address with nothing after "://" has no host and gives an empty result.
    if (origin.size() <= scheme + 3) return {};
    return origin + "/help/archives/96/?fvb=tag";
}

}  // namespace fv

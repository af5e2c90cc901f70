#pragma once
// The rules of the info frames that need no window: the texts of the file rows, the lists of the
// corrections frame and how their items map onto the correction record, and the tag help page.
#include <string>
#include <vector>

#include "metadata/correction_record.h"

namespace fv {

class TCatalogItem;

// the seven rows of the file frame, in the order of their labels
struct TFileRows {
    std::string Name, Folder, FileSize, PixelSize, ShootingDate, Comment, FileDate;
};
const std::vector<std::string>& FileRowLabels();
// empty rows for a missing item (gone from the disk or the library)
TFileRows FileRowsOf(const TCatalogItem* item);

// the corrections frame
namespace info_effect {
// exposure: 21 items, i = -10..10 showing 0.3 i ("+0.9", "-0.3", "標準")
std::vector<std::string> ExposureItems();
inline int ExposureFromIndex(int index) { return 10 * index - 100; }
int IndexFromExposure(int value);
// gamma: 31 items, 0.1 i, item 10 "標準"
std::vector<std::string> GammaItems();
inline int GammaFromIndex(int index) { return 10 * index; }
int IndexFromGamma(int value);
std::vector<std::string> ContrastItems();
const std::vector<int>& ContrastValues();
std::vector<std::string> SharpItems();
const std::vector<int>& SharpCodes();
// the colour codes 0..7 by their effect names, code 0 as "標準"
std::vector<std::string> ColorItems();
const std::vector<int>& ColorCodes();
std::vector<std::string> EtcItems();
const std::vector<int>& EtcCodes();
// index of a value in a list; `otherwise` when it is not there
int IndexOf(const std::vector<int>& values, int value, int otherwise);
constexpr int kAutomaticFilter = '#';

// what the controls show: indices of the seven controls
struct TEffectChoice {
    int Exposure = 10, Gamma = 10, Contrast = 3, Sharp = 3, Color = 0, Etc = 0;
    bool Automatic = false;
    bool operator==(const TEffectChoice&) const = default;
};
TEffectChoice ChoiceOf(const TCorrectionRecord& r);
// the record the controls make from the old one (the colour gains are kept as they are)
TCorrectionRecord RecordOf(const TEffectChoice& c, const TCorrectionRecord& old);
// the has-corrections flag as the frame sets it
bool HasCorrections(const TCorrectionRecord& r);
}  // namespace info_effect

// the service's page on tags: the help address's scheme and host with the page's path and query;
// empty without an http(s) help address
std::string TagHelpUrl(const std::string& helpUrl);

}  // namespace fv

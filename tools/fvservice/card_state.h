#pragma once
// The stand-in's wireless card: a flat directory of photos (every JPEG below --photos, or a made-up
// card of N photos), each with its revision, file facts, size and shooting date from EXIF; the
// administration that adds, removes, renames and edits photos with or without a new directory
// revision; and bad values a single resource can carry, so that a client's handling of each can be
// tried.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "service_state.h"

namespace fvs {

// every JPEG below dir, in the order of their paths below it; equal names made unique
std::vector<TCardPhoto> BuildCard(const std::string& photosDir);

// One resource of the directory answer; id gives what the answer calls an identifier (a fault may
// replace every identifier of an answer).
std::string CardResourceXml(const TCardPhoto& p, const std::function<std::string(const std::string&)>& id);

// /_admin/card with its fields (name -> value). Returns an empty text when it went through, else
// what was wrong. Runs under the state's lock.
//   revision=N               the directory's revision
//   resid=ID (no op)         that photo's revision + 1 (the directory's stays)
//   op=add file=PATH [name=NAME]           a JPEG of the stand-in's disk joins the card
//   op=remove resid=ID
//   op=rename resid=ID name=NAME
//   op=edit resid=ID [modifyts=T] [shootingdt=T|none] [width=N] [height=N] [filesize=N]
//   op=bump resid=ID         the photo changed (its revision + 1)
//   op=bad resid=ID value=filename|modifyts|image|revision|none [text=T]   a bad value in the resource
//   op=generate count=N      the card becomes N made-up photos (the sample pictures in turn)
//   bump=0                   with an op: the directory keeps its revision (clients see no change)
std::string CardAdmin(TServiceState& state, const std::map<std::string, std::string>& fields);

// the card as JSON for /_admin/state: dirid, revision, count and the photos
std::string CardJson(const TServiceState& state);

}  // namespace fvs

#pragma once

namespace qalt {

class GeneralMethodTable;
class RpcLibServerBase;

// The methods that draw debug markers into the world (points, line strips and lists, arrows,
// texts, coordinate frames) and the one that removes the persistent ones. Colours and paired
// lists are checked before the world is asked, so nothing is drawn from a short list.
void addDebugPlotMethods(GeneralMethodTable& methods, const RpcLibServerBase& server);

}  // namespace qalt

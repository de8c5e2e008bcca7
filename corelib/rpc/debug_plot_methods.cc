/*
 * Binds the wire calls that draw debug markers in the world: points, lines, arrows, texts and
 * transforms. Each handler checks its arguments where there is a colour or a pair of matching
 * lists, converts the wire lists to core types and calls the world API, which it looks up anew
 * each time. The handlers hold a plain pointer to the server, so the server must outlive them.
 */
#include "corelib/rpc/debug_plot_methods.h"

#include <string>
#include <vector>

#include "corelib/rpc/general_method_table.h"
#include "corelib/rpc/plot_argument_checks.h"
#include "corelib/rpc/record_list_conversions.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt {

void addDebugPlotMethods(GeneralMethodTable& methods, const RpcLibServerBase& server) {
  // Copied into each handler; the handlers run after this function has returned, when a reference
  // to this local would dangle.
  const RpcLibServerBase* s = &server;
  bindWireMethod(methods, "simFlushPersistentMarkers", [s] {
    s->lookupWorldSimApi()->simFlushPersistentMarkers();
  });
  bindWireMethod(methods, "simPlotPoints",
                 [s](const std::vector<RpcVec3f>& points, const std::vector<float>& color_rgba,
                     float size, float duration, bool is_persistent) {
                   // The check comes before the lists are converted and the world is looked up, so
                   // a colour it rejects by throwing draws nothing. The method name is passed in
                   // to say which call was at fault.
                   requireColour("simPlotPoints", color_rgba);
                   s->lookupWorldSimApi()->simPlotPoints(toCoreList(points), color_rgba, size,
                                                         duration, is_persistent);
                 });
  bindWireMethod(methods, "simPlotLineStrip",
                 [s](const std::vector<RpcVec3f>& points, const std::vector<float>& color_rgba,
                     float thickness, float duration, bool is_persistent) {
                   requireColour("simPlotLineStrip", color_rgba);
                   s->lookupWorldSimApi()->simPlotLineStrip(toCoreList(points), color_rgba,
                                                            thickness, duration, is_persistent);
                 });
  // Takes the same arguments as the line strip; the two differ only in the world operation that
  // receives the points.
  bindWireMethod(methods, "simPlotLineList",
                 [s](const std::vector<RpcVec3f>& points, const std::vector<float>& color_rgba,
                     float thickness, float duration, bool is_persistent) {
                   requireColour("simPlotLineList", color_rgba);
                   s->lookupWorldSimApi()->simPlotLineList(toCoreList(points), color_rgba,
                                                           thickness, duration, is_persistent);
                 });
  bindWireMethod(methods, "simPlotArrows",
                 [s](const std::vector<RpcVec3f>& points_start,
                     const std::vector<RpcVec3f>& points_end, const std::vector<float>& color_rgba,
                     float thickness, float arrow_size, float duration, bool is_persistent) {
                   // Start and end points are matched by index, so three starts with two ends
                   // would leave the last arrow without an end. The lengths are compared before
                   // the colour, so when both are wrong the lists are reported first.
                   requirePairedLists("simPlotArrows", "start points", points_start.size(),
                                      "end points", points_end.size());
                   requireColour("simPlotArrows", color_rgba);
                   s->lookupWorldSimApi()->simPlotArrows(
                       toCoreList(points_start), toCoreList(points_end), color_rgba, thickness,
                       arrow_size, duration, is_persistent);
                 });
  bindWireMethod(
      methods, "simPlotStrings",
      [s](const std::vector<std::string>& strings, const std::vector<RpcVec3f>& positions,
          float scale, const std::vector<float>& color_rgba, float duration) {
        // Each text needs its own position, so the two counts go to the check together with the
        // labels it can use for them.
        requirePairedLists("simPlotStrings", "texts", strings.size(), "positions",
                           positions.size());
        requireColour("simPlotStrings", color_rgba);
        s->lookupWorldSimApi()->simPlotStrings(strings, toCoreList(positions), scale, color_rgba,
                                               duration);
      });
  // There is no colour argument and only one list, so neither check applies here.
  bindWireMethod(methods, "simPlotTransforms",
                 [s](const std::vector<RpcPose3D>& poses, float scale, float thickness,
                     float duration, bool is_persistent) {
                   s->lookupWorldSimApi()->simPlotTransforms(toCoreList(poses), scale, thickness,
                                                             duration, is_persistent);
                 });
  // Unlike the plain transforms, this call has no persistence flag; the duration is the only
  // lifetime it takes.
  bindWireMethod(methods, "simPlotTransformsWithNames",
                 [s](const std::vector<RpcPose3D>& poses, const std::vector<std::string>& names,
                     float tf_scale, float tf_thickness, float text_scale,
                     const std::vector<float>& text_color_rgba, float duration) {
                   // Pose and name belong together by index, so the counts are checked before
                   // either list is used.
                   requirePairedLists("simPlotTransformsWithNames", "poses", poses.size(), "names",
                                      names.size());
                   // The colour is for the name texts only; the call offers none for the
                   // transforms themselves.
                   requireColour("simPlotTransformsWithNames", text_color_rgba);
                   s->lookupWorldSimApi()->simPlotTransformsWithNames(
                       toCoreList(poses), names, tf_scale, tf_thickness, text_scale,
                       text_color_rgba, duration);
                 });
}

}  // namespace qalt

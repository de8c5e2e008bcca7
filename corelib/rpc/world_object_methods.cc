/*
 * Binds the names of the world and scene-object calls to lambdas that pass their arguments on to
 * the world sim API. A call runs in a fixed order: argument checks where a binding has them, then
 * the API lookup and the conversion of records with toCore, then the API call. Results that are
 * core geometry or mesh types are turned into Rpc records before they are returned; the others are
 * handed back as they are. The lambdas share nothing but a pointer to the server.
 */
#include "corelib/rpc/world_object_methods.h"

#include <cstdint>
#include <string>

#include "corelib/rpc/general_method_table.h"
#include "corelib/rpc/record_list_conversions.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "corelib/rpc/rpc_mesh_records.h"
#include "corelib/rpc/state_argument_checks.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt {

void addWorldObjectMethods(GeneralMethodTable& methods, const RpcLibServerBase& server) {
  // The lambdas copy this pointer, not the server, so the server must outlive every call made
  // through the table. The API is looked up anew in each call and not while binding, so no world
  // API is touched here.
  const RpcLibServerBase* s = &server;
  bindWireMethod(methods, "simTestLineOfSightBetweenPoints",
                 [s](const RpcGeoPoint& point1, const RpcGeoPoint& point2) {
                   // Both points are checked before the API is looked up. The method name given to
                   // the checks is a second copy of the bound name, so the two must be changed
                   // together.
                   requireFiniteGeoPoint("simTestLineOfSightBetweenPoints", "point1", point1);
                   requireFiniteGeoPoint("simTestLineOfSightBetweenPoints", "point2", point2);
                   return s->lookupWorldSimApi()->simTestLineOfSightBetweenPoints(point1.toCore(),
                                                                                  point2.toCore());
                 });
  bindWireMethod(methods, "simGetWorldExtents", [s] {
    return toRpcList<RpcGeoPoint>(s->lookupWorldSimApi()->simGetWorldExtents());
  });
  bindWireMethod(methods, "simGetMeshPositionVertexBuffers", [s] {
    return toRpcList<RpcMeshBuffers>(s->lookupWorldSimApi()->simGetMeshPositionVertexBuffers());
  });
  bindWireMethod(methods, "simSetSegmentationObjectID",
                 [s](const std::string& mesh_name, int32_t object_id, bool is_name_regex) {
                   return s->lookupWorldSimApi()->simSetSegmentationObjectID(mesh_name, object_id,
                                                                             is_name_regex);
                 });
  bindWireMethod(methods, "simGetSegmentationObjectID", [s](const std::string& mesh_name) {
    // The cast fixes the lambda's return type at int32_t, one of the integer types that have a
    // wire form, whatever integer type the API returns.
    return static_cast<int32_t>(s->lookupWorldSimApi()->simGetSegmentationObjectID(mesh_name));
  });
  bindWireMethod(methods, "simListSceneObjects", [s](const std::string& name_regex) {
    return s->lookupWorldSimApi()->simListSceneObjects(name_regex);
  });
  bindWireMethod(methods, "simLoadLevel", [s](const std::string& level_name) {
    return s->lookupWorldSimApi()->simLoadLevel(level_name);
  });
  bindWireMethod(
      methods, "simSpawnObject",
      [s](const std::string& object_name, const std::string& asset_name, const RpcPose3D& pose,
          const RpcVec3f& scale, bool physics_enabled, bool is_blueprint) {
        // Both checks stand ahead of the spawn, so a throw from either leaves the scene without a
        // new object. They take the records as they came in, before toCore.
        requireSanePose("simSpawnObject", "pose", pose);
        requireFiniteVector("simSpawnObject", "scale", scale);
        return s->lookupWorldSimApi()->simSpawnObject(
            object_name, asset_name, pose.toCore(), scale.toCore(), physics_enabled, is_blueprint);
      });
  bindWireMethod(methods, "simDestroyObject", [s](const std::string& object_name) {
    return s->lookupWorldSimApi()->simDestroyObject(object_name);
  });
  bindWireMethod(methods, "simListAssets", [s] {
    return s->lookupWorldSimApi()->simListAssets();
  });
  bindWireMethod(methods, "simGetObjectPose", [s](const std::string& object_name) {
    // The pose goes out as the same record type that simSetObjectPose takes, so a client can send
    // back what it read. The scale calls are paired in the same way through RpcVec3f.
    return RpcPose3D(s->lookupWorldSimApi()->simGetObjectPose(object_name));
  });
  bindWireMethod(methods, "simGetObjectScale", [s](const std::string& object_name) {
    return RpcVec3f(s->lookupWorldSimApi()->simGetObjectScale(object_name));
  });
  bindWireMethod(methods, "simSetObjectPose",
                 [s](const std::string& object_name, const RpcPose3D& pose, bool teleport) {
                   // The check comes before the move, so an object keeps its pose when the check
                   // throws. `teleport` is passed on as given.
                   requireSanePose("simSetObjectPose", "pose", pose);
                   return s->lookupWorldSimApi()->simSetObjectPose(object_name, pose.toCore(),
                                                                   teleport);
                 });
  bindWireMethod(methods, "simSetObjectScale",
                 [s](const std::string& object_name, const RpcVec3f& scale) {
                   requireFiniteVector("simSetObjectScale", "scale", scale);
                   return s->lookupWorldSimApi()->simSetObjectScale(object_name, scale.toCore());
                 });
  bindWireMethod(methods, "simCreateVoxelGrid",
                 [s](const RpcVec3f& position, int32_t x_size, int32_t y_size, int32_t z_size,
                     float resolution, const std::string& output_file) {
                   // The three sizes share one type, so swapping two of them here would still
                   // compile; keep them in x, y, z order.
                   return s->lookupWorldSimApi()->simCreateVoxelGrid(
                       position.toCore(), x_size, y_size, z_size, resolution, output_file);
                 });
  bindWireMethod(methods, "simSetLightIntensity",
                 [s](const std::string& light_name, float intensity) {
                   return s->lookupWorldSimApi()->simSetLightIntensity(light_name, intensity);
                 });
  bindWireMethod(
      methods, "simSwapTextures",
      [s](const std::string& tags, int32_t tex_id, int32_t component_id, int32_t material_id) {
        // The three ids are all int32_t as well, and their order here must stay texture,
        // component, material, as in the parameter list.
        return s->lookupWorldSimApi()->simSwapTextures(tags, tex_id, component_id, material_id);
      });
  bindWireMethod(
      methods, "simSetObjectMaterial",
      [s](const std::string& object_name, const std::string& material_name, int32_t component_id) {
        return s->lookupWorldSimApi()->simSetObjectMaterial(object_name, material_name,
                                                            component_id);
      });
  bindWireMethod(
      methods, "simSetObjectMaterialFromTexture",
      [s](const std::string& object_name, const std::string& texture_path, int32_t component_id) {
        // Takes the same argument types as simSetObjectMaterial, but the second string is a
        // texture path instead of a material name. Only the bound name tells the two calls apart,
        // so each must keep its own API method.
        return s->lookupWorldSimApi()->simSetObjectMaterialFromTexture(object_name, texture_path,
                                                                       component_id);
      });
}

}  // namespace qalt

# Makes stage.model.fbx, the FBX twin of stage.model.dae, with Debian's
# blender (assimp's own exporter drops the camera):
#   blender -b --factory-startup --python make_fbx_twin.py -- stage.model.dae stage.model.fbx
# The scene's textures need not exist; their paths are kept relative.
import sys

import bpy

source, target = sys.argv[sys.argv.index("--") + 1:]
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.wm.collada_import(filepath=source)
# The camera's aspect, 1.5 as in the COLLADA file, comes from the render size.
bpy.context.scene.render.resolution_x = 1500
bpy.context.scene.render.resolution_y = 1000
bpy.ops.export_scene.fbx(filepath=target, path_mode="RELATIVE", axis_forward="-Z", axis_up="Y",
                         mesh_smooth_type="FACE")

// Tool ids and view-mode bits shared by the view controllers, the view widget and the main
// window's tool and view-mode actions.
#pragma once

// Editing tools of the 3D view. Cut, Accept, Cancel and CutFrames act at once; AlignPick and
// AlignView serve only the align views; Navigate is the rest state.
enum RenderTool : int {
    ToolMark = 0,
    ToolSmooth = 1,
    ToolCut = 2,
    ToolLasso = 3,
    ToolAccept = 4,
    ToolCancel = 5,
    ToolMarkArea = 6,
    ToolLumaBrush = 7,
    ToolAlignPick = 8,
    ToolAlignView = 9,
    ToolFillHoles = 10,
    ToolCutFrames = 11,
    ToolRuler = 12,
    ToolNavigate = 13,
};

// View-mode bits: shading in bits 0-1, visible sides in bits 2-3, target markers in bit 4.
enum RenderMode : unsigned {
    ModeShadingMask = 3u,
    ModeFlat = 0u,
    ModeTextured = 1u,
    ModeWireframe = 2u,
    ModeSidesMask = 12u,
    ModeBothSides = 0u,
    ModeFrontOnly = 4u,
    ModeBackOnly = 8u,
    ModeMarkers = 16u,
    ModeInitial = 17u,
};

// Edit codes of IModelScene::ApplyEdit.
enum SceneEdit : int { EditCut = 2, EditAccept = 4, EditCutFrames = 11 };

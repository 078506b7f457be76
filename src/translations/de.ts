<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>AppSettings</name>
    <message>
        <source>All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>By radius</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GlobalObjects</name>
    <message>
        <source>Coarse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Precise</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Complete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cleaned</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Merged</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filtered</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remeshed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Simplified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Floor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Textured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Basement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Coarse Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Precise Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Complete Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Statistical Filtering</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finalizing Mesh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filtering by Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remeshing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Simplification</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Floor Detection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Basement Creation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Result (Non-Textured)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Result (Textured)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frames</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hole</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Active</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save As</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With parameters of Settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ModelScene</name>
    <message>
        <source>Could not initialize OpenGL. OpenGL 4.3 or higher is required.
(Please switch to using a high performance graphics card)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not all OpenGL features are supported:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ModelStorage</name>
    <message>
        <source>Result</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TextureAdjustDialog</name>
    <message>
        <source>Adjust Texture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Texture Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brightness/Contrast</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brightness:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contrast:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Color Balance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Color Levels:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cyan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Red</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Magenta</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Green</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yellow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The texture can not be shown adjusted in the 3D view:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The adjusted texture was not stored: its size differs from the stored texture.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>mirvan3d</name>
    <message>
        <source>Hardness:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Strength:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stages (Multiple)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tools</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Process</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Textured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Marquee Brush (%1)
(Press Ctrl for deselection and Ctrl+D for deselect all)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cut (%1)
(Cut selected)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fill Selected Holes (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Smooth (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accept Changes (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Polygonal Lasso Marquee (Double Side) (%1)
(Press Ctrl for deselection and Ctrl+D for deselect all)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Magic Wand (%1)
(Press Ctrl for deselection and Ctrl+D for deselect all)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Marquee Double Side Brush (%1)
(Press Ctrl for deselection and Ctrl+D for deselect all)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Navigation (%1, Esc)
(Hold Spacebar for navigation)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wireframe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Result As...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Result As (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Non-Textured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Non-Textured (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel Changes (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adjust Texture (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fit in View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filtering by Size (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Luminosity Brush (%1)
(Press Ctrl to darken)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Align by Points
(Double-Click to set 3 or more points for each mesh)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Aligned to Base (%1)
(Minimize difference between two meshes)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Multiple Non-Textured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Multiple Non-Textured (%1)
(One result from multiple projects)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save Project As...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Markers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manual</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finalization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Simplify (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Multiple Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Multiple Finalization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remeshing (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cut on Frames (%1)
(Cut selected and source frames)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ruler</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ruler (%1)
(Press Double-Click to set points and Ctrl to move)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Texturing (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Split project from current position?
(This operation can not be reversed)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3D Scan Processing Software</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This program uses the following libraries:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free RAM</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free VRAM</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All supported</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsupported file format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Create Project from folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot create project from folder:
%1
(Not contained supported formats: %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not available in this build yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remeshing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Simplification</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saving...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Processing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Progress...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aborting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>used device (%1) with software (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>h</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>min</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Processing completed in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>sec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Processing has failed in step:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to open:
%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

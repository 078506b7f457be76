<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AlignTool</name>
    <message>
        <source>Base</source>
        <translation>Basis</translation>
    </message>
    <message>
        <source>Align</source>
        <translation>Ausrichten</translation>
    </message>
    <message>
        <source>Meshes for Aligment</source>
        <translation>Netze zum Ausrichten</translation>
    </message>
    <message>
        <source>Set Base</source>
        <translation>Als Basis festlegen</translation>
    </message>
    <message>
        <source>Could not align meshes</source>
        <translation>Die Netze konnten nicht ausgerichtet werden</translation>
    </message>
</context>
<context>
    <name>AppSettings</name>
    <message>
        <source>All</source>
        <translation>Alle</translation>
    </message>
    <message>
        <source>By radius</source>
        <translation>Nach Radius</translation>
    </message>
</context>
<context>
    <name>ArchFunc</name>
    <message>
        <source>the archive names a file outside itself: %1</source>
        <translation>das Archiv nennt eine Datei außerhalb seiner selbst: %1</translation>
    </message>
</context>
<context>
    <name>GlobalObjects</name>
    <message>
        <source>Coarse</source>
        <translation>Grob</translation>
    </message>
    <message>
        <source>Precise</source>
        <translation>Fein</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>Vollständig</translation>
    </message>
    <message>
        <source>Cleaned</source>
        <translation>Bereinigt</translation>
    </message>
    <message>
        <source>Merged</source>
        <translation>Zusammengeführt</translation>
    </message>
    <message>
        <source>Filtered</source>
        <translation>Gefiltert</translation>
    </message>
    <message>
        <source>Remeshed</source>
        <translation>Neu vernetzt</translation>
    </message>
    <message>
        <source>Simplified</source>
        <translation>Vereinfacht</translation>
    </message>
    <message>
        <source>Floor</source>
        <translation>Boden</translation>
    </message>
    <message>
        <source>Textured</source>
        <translation>Texturiert</translation>
    </message>
    <message>
        <source>Basement</source>
        <translation>Sockel</translation>
    </message>
    <message>
        <source>Coarse Registration</source>
        <translation>Grobe Registrierung</translation>
    </message>
    <message>
        <source>Precise Registration</source>
        <translation>Feine Registrierung</translation>
    </message>
    <message>
        <source>Complete Registration</source>
        <translation>Vollständige Registrierung</translation>
    </message>
    <message>
        <source>Statistical Filtering</source>
        <translation>Statistische Filterung</translation>
    </message>
    <message>
        <source>Finalizing Mesh</source>
        <translation>Netz fertigstellen</translation>
    </message>
    <message>
        <source>Filtering by Size</source>
        <translation>Filterung nach Größe</translation>
    </message>
    <message>
        <source>Remeshing</source>
        <translation>Neuvernetzung</translation>
    </message>
    <message>
        <source>Simplification</source>
        <translation>Vereinfachung</translation>
    </message>
    <message>
        <source>Floor Detection</source>
        <translation>Bodenerkennung</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>Texturierung</translation>
    </message>
    <message>
        <source>Basement Creation</source>
        <translation>Sockel erstellen</translation>
    </message>
    <message>
        <source>Result (Non-Textured)</source>
        <translation>Ergebnis (ohne Textur)</translation>
    </message>
    <message>
        <source>Result (Textured)</source>
        <translation>Ergebnis (texturiert)</translation>
    </message>
    <message>
        <source>project</source>
        <translation>Projekt</translation>
    </message>
    <message>
        <source>Frames</source>
        <translation>Aufnahmen</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Hole</source>
        <translation>Loch</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>Speichern unter</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message>
        <source>With parameters of Settings</source>
        <translation>Mit den Parametern der Einstellungen</translation>
    </message>
</context>
<context>
    <name>ModelLoadTask</name>
    <message>
        <source>%1 GB</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 (%2 bytes)</source>
        <translation>%1 (%2 Bytes)</translation>
    </message>
    <message>
        <source>too large for the memory: a file of %1</source>
        <translation>zu groß für den Speicher: eine Datei von %1</translation>
    </message>
    <message>
        <source>too large for the memory: a photo of %1</source>
        <translation>zu groß für den Speicher: ein Foto von %1</translation>
    </message>
    <message>
        <source>too large for the memory</source>
        <translation>zu groß für den Speicher</translation>
    </message>
    <message>
        <source>Not loaded: %1</source>
        <translation>Nicht geladen: %1</translation>
    </message>
    <message>
        <source>Could not read %1</source>
        <translation>%1 konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>the file cannot be opened</source>
        <translation>die Datei lässt sich nicht öffnen</translation>
    </message>
    <message>
        <source>too large for the memory: a mesh of %1</source>
        <translation>zu groß für den Speicher: ein Netz von %1</translation>
    </message>
    <message>
        <source>the file cannot be opened: %1</source>
        <translation>die Datei lässt sich nicht öffnen: %1</translation>
    </message>
    <message>
        <source>too large to read whole: %1, more than the %2 a file read whole can have</source>
        <translation>zu groß, um ganz gelesen zu werden: %1, mehr als die %2, die eine ganz gelesene Datei haben kann</translation>
    </message>
    <message>
        <source>too large for the memory: %1</source>
        <translation>zu groß für den Speicher: %1</translation>
    </message>
    <message>
        <source>%1 (without texture)</source>
        <translation>%1 (ohne Textur)</translation>
    </message>
</context>
<context>
    <name>ModelScene</name>
    <message>
        <source>Could not initialize OpenGL. OpenGL 4.3 or higher is required.
(Please switch to using a high performance graphics card)</source>
        <translation>OpenGL konnte nicht initialisiert werden. OpenGL 4.3 oder höher wird benötigt.
(Bitte verwenden Sie eine leistungsstarke Grafikkarte)</translation>
    </message>
    <message>
        <source>Not all OpenGL features are supported:</source>
        <translation>Nicht alle OpenGL-Funktionen werden unterstützt:</translation>
    </message>
</context>
<context>
    <name>ModelStorage</name>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
</context>
<context>
    <name>Refusal</name>
    <message>
        <source>the bytes are no image of a format the program reads</source>
        <translation>die Daten sind kein Bild in einem Format, das das Programm liest</translation>
    </message>
    <message>
        <source>%1 images are not taken as photos</source>
        <translation>%1-Bilder werden nicht als Fotos angenommen</translation>
    </message>
    <message>
        <source>the %1 header does not give the image&apos;s size</source>
        <translation>der %1-Kopf gibt die Größe des Bildes nicht an</translation>
    </message>
    <message>
        <source>%1 x %2 pixels is larger than the %3 x %3 (%4 pixels) a photo may have</source>
        <translation>%1 x %2 Pixel sind mehr als die %3 x %3 (%4 Pixel), die ein Foto haben darf</translation>
    </message>
    <message>
        <source>%1 x %2 pixels need %3 MB of memory, more than the %4 MB free</source>
        <translation>%1 x %2 Pixel brauchen %3 MB Speicher, mehr als die freien %4 MB</translation>
    </message>
    <message>
        <source>the %1 image of %2 x %3 pixels could not be decoded: its data are damaged or incomplete</source>
        <translation>das %1-Bild mit %2 x %3 Pixeln konnte nicht dekodiert werden: seine Daten sind beschädigt oder unvollständig</translation>
    </message>
    <message>
        <source>the %1 image of %2 x %3 pixels could not be decoded: the memory could not be allocated</source>
        <translation>das %1-Bild mit %2 x %3 Pixeln konnte nicht dekodiert werden: der Speicher konnte nicht belegt werden</translation>
    </message>
    <message>
        <source>the %1 image of %2 x %3 pixels could not be decoded: %4</source>
        <translation>das %1-Bild mit %2 x %3 Pixeln konnte nicht dekodiert werden: %4</translation>
    </message>
    <message>
        <source>the %1 image decoded to %2 x %3 pixels, more than the %4 x %5 its header declares</source>
        <translation>das %1-Bild ergab beim Dekodieren %2 x %3 Pixel, mehr als die %4 x %5, die sein Kopf angibt</translation>
    </message>
    <message>
        <source>the %1 image could not be handed to its decoder: %2</source>
        <translation>das %1-Bild konnte seinem Dekoder nicht übergeben werden: %2</translation>
    </message>
    <message>
        <source>%1 x %2 pixels could not be turned: the memory could not be allocated</source>
        <translation>%1 x %2 Pixel konnten nicht gedreht werden: der Speicher konnte nicht belegt werden</translation>
    </message>
    <message>
        <source>the %1 image of %2 x %3 pixels could not be decoded: its data end early, the file was cut short</source>
        <translation>das %1-Bild mit %2 x %3 Pixeln konnte nicht dekodiert werden: seine Daten enden zu früh, die Datei wurde abgeschnitten</translation>
    </message>
    <message>
        <source>the TIFF image of %1 x %2 pixels is stored in strips or tiles of %3 bytes; its decoder takes less than %4 bytes at once</source>
        <translation>das TIFF-Bild mit %1 x %2 Pixeln ist in Streifen oder Kacheln von %3 Bytes gespeichert; sein Dekoder nimmt weniger als %4 Bytes auf einmal</translation>
    </message>
    <message>
        <source>the JPEG image of %1 x %2 pixels is coded in %3 scans, which decode %4 blocks in all, more than the %5 a photo may take</source>
        <translation>das JPEG-Bild mit %1 x %2 Pixeln ist in %3 Durchgängen kodiert, die zusammen %4 Blöcke dekodieren, mehr als die %5, die ein Foto kosten darf</translation>
    </message>
    <message>
        <source>line %1: a vertex needs three numbers</source>
        <translation>Zeile %1: ein Eckpunkt braucht drei Zahlen</translation>
    </message>
    <message>
        <source>line %1: a texture coordinate needs a number</source>
        <translation>Zeile %1: eine Texturkoordinate braucht eine Zahl</translation>
    </message>
    <message>
        <source>line %1: a face needs three corners, this one has %2</source>
        <translation>Zeile %1: eine Fläche braucht drei Ecken, diese hat %2</translation>
    </message>
    <message>
        <source>line %1: a face of %2 corners; a face may have at most %3</source>
        <translation>Zeile %1: eine Fläche mit %2 Ecken; eine Fläche darf höchstens %3 haben</translation>
    </message>
    <message>
        <source>line %1: the face corner &quot;%2&quot; is no vertex number</source>
        <translation>Zeile %1: die Flächenecke „%2“ ist keine Eckpunktnummer</translation>
    </message>
    <message>
        <source>line %1: the face names vertex %2; vertices read before it: %3</source>
        <translation>Zeile %1: die Fläche nennt Eckpunkt %2; davor gelesene Eckpunkte: %3</translation>
    </message>
    <message>
        <source>line %1: the face names texture coordinate %2; texture coordinates read before it: %3</source>
        <translation>Zeile %1: die Fläche nennt Texturkoordinate %2; davor gelesene Texturkoordinaten: %3</translation>
    </message>
    <message>
        <source>the file could not be read past line %1</source>
        <translation>die Datei konnte nach Zeile %1 nicht weiter gelesen werden</translation>
    </message>
    <message>
        <source>all %1 faces repeat a corner (the first on line %2): the file holds no triangle</source>
        <translation>alle %1 Flächen wiederholen eine Ecke (die erste in Zeile %2): die Datei enthält kein Dreieck</translation>
    </message>
    <message>
        <source>line %1: the faces so far make %2 triangles, which need about %3 MB of memory, more than the %4 MB free</source>
        <translation>Zeile %1: die Flächen bis hier ergeben %2 Dreiecke, die etwa %3 MB Speicher brauchen, mehr als die freien %4 MB</translation>
    </message>
    <message>
        <source>the file gives %1 texture coordinates for its %2 vertices</source>
        <translation>die Datei gibt %1 Texturkoordinaten für ihre %2 Eckpunkte an</translation>
    </message>
    <message>
        <source>texture file: %1</source>
        <translation>Texturdatei: %1</translation>
    </message>
    <message>
        <source>PLY: %1</source>
        <translation>PLY: %1</translation>
    </message>
    <message>
        <source>read error</source>
        <translation>Lesefehler</translation>
    </message>
    <message>
        <source>not a PLY file: the first line is not &quot;ply&quot;</source>
        <translation>keine PLY-Datei: die erste Zeile ist nicht „ply“</translation>
    </message>
    <message>
        <source>bad format line: %1</source>
        <translation>fehlerhafte format-Zeile: %1</translation>
    </message>
    <message>
        <source>unsupported format %1</source>
        <translation>nicht unterstütztes Format %1</translation>
    </message>
    <message>
        <source>unsupported version %1</source>
        <translation>nicht unterstützte Version %1</translation>
    </message>
    <message>
        <source>bad element line: %1</source>
        <translation>fehlerhafte element-Zeile: %1</translation>
    </message>
    <message>
        <source>bad element count in: %1</source>
        <translation>fehlerhafte Elementanzahl in: %1</translation>
    </message>
    <message>
        <source>the header declares more than %1 elements and properties</source>
        <translation>der Kopf deklariert mehr als %1 Elemente und Eigenschaften</translation>
    </message>
    <message>
        <source>property before any element: %1</source>
        <translation>Eigenschaft vor jedem Element: %1</translation>
    </message>
    <message>
        <source>bad property line: %1</source>
        <translation>fehlerhafte property-Zeile: %1</translation>
    </message>
    <message>
        <source>bad list length type %1 in: %2</source>
        <translation>fehlerhafter Listenlängentyp %1 in: %2</translation>
    </message>
    <message>
        <source>unknown type %1 in: %2</source>
        <translation>unbekannter Typ %1 in: %2</translation>
    </message>
    <message>
        <source>bad header line: %1</source>
        <translation>fehlerhafte Kopfzeile: %1</translation>
    </message>
    <message>
        <source>unknown header line: %1</source>
        <translation>unbekannte Kopfzeile: %1</translation>
    </message>
    <message>
        <source>the header has no end_header line</source>
        <translation>dem Kopf fehlt die end_header-Zeile</translation>
    </message>
    <message>
        <source>the header has no format line</source>
        <translation>dem Kopf fehlt die format-Zeile</translation>
    </message>
    <message>
        <source>element %1 declared twice</source>
        <translation>Element %1 zweimal deklariert</translation>
    </message>
    <message>
        <source>property %1 declared twice in element %2</source>
        <translation>Eigenschaft %1 in Element %2 zweimal deklariert</translation>
    </message>
    <message>
        <source>the file has no element %1</source>
        <translation>die Datei hat kein Element %1</translation>
    </message>
    <message>
        <source>element %1 has no property %2</source>
        <translation>Element %1 hat keine Eigenschaft %2</translation>
    </message>
    <message>
        <source>property %1 of element %2 requested as %4 but stored as %3</source>
        <translation>Eigenschaft %1 von Element %2 als %4 verlangt, aber als %3 gespeichert</translation>
    </message>
    <message>
        <source>property %1 of element %2 is a list, requested as %3</source>
        <translation>Eigenschaft %1 von Element %2 ist eine Liste, verlangt als %3</translation>
    </message>
    <message>
        <source>property %1 of element %2 is not a list</source>
        <translation>Eigenschaft %1 von Element %2 ist keine Liste</translation>
    </message>
    <message>
        <source>list property %1 of element %2 requested as integers but stored as %3</source>
        <translation>Listeneigenschaft %1 von Element %2 als Ganzzahlen verlangt, aber als %3 gespeichert</translation>
    </message>
    <message>
        <source>entry %1 of list property %2 of element %3 does not fit a 32-bit int</source>
        <translation>Eintrag %1 der Listeneigenschaft %2 von Element %3 passt in keine 32-Bit-Ganzzahl</translation>
    </message>
    <message>
        <source>the body ends in row %1 of element %2 (%3 rows declared)</source>
        <translation>die Daten enden in Zeile %1 von Element %2 (%3 Zeilen deklariert)</translation>
    </message>
    <message>
        <source>element %1 declares %2 rows, more than the %3 bytes left in the file can hold</source>
        <translation>Element %1 deklariert %2 Zeilen, mehr als die restlichen %3 Bytes der Datei fassen können</translation>
    </message>
    <message>
        <source>bad value &quot;%1&quot; for %2 property %3 in row %4 of element %5</source>
        <translation>fehlerhafter Wert „%1“ für %2-Eigenschaft %3 in Zeile %4 von Element %5</translation>
    </message>
    <message>
        <source>row %1 of element %2 holds zero bytes where its %3 property %4 should be: the file was emptied or cut short</source>
        <translation>Zeile %1 von Element %2 enthält Null-Bytes, wo ihre %3-Eigenschaft %4 stehen sollte: die Datei wurde geleert oder gekürzt</translation>
    </message>
    <message>
        <source>negative list length in row %1 of property %2 of element %3</source>
        <translation>negative Listenlänge in Zeile %1 von Eigenschaft %2 von Element %3</translation>
    </message>
    <message>
        <source>list of %1 entries in row %2 of element %3 runs past the end of the file</source>
        <translation>Liste mit %1 Einträgen in Zeile %2 von Element %3 reicht über das Dateiende hinaus</translation>
    </message>
    <message>
        <source>element face has neither vertex_indices nor vertex_index</source>
        <translation>Element face hat weder vertex_indices noch vertex_index</translation>
    </message>
    <message>
        <source>bucket pair (%1, %2) of vertex %3 lies outside the 128 x 128 grid</source>
        <translation>Bucket-Paar (%1, %2) von Eckpunkt %3 liegt außerhalb des 128 x 128-Rasters</translation>
    </message>
    <message>
        <source>face %1 lists %2 vertices, at least 3 are needed</source>
        <translation>Fläche %1 nennt %2 Eckpunkte, mindestens 3 sind nötig</translation>
    </message>
    <message>
        <source>face %1 names vertex %2, the file has %3 vertices</source>
        <translation>Fläche %1 nennt Eckpunkt %2, die Datei hat %3 Eckpunkte</translation>
    </message>
    <message>
        <source>all %1 faces of element face repeat a corner (the first is face %2): the file holds no triangle</source>
        <translation>alle %1 Flächen von Element face wiederholen eine Ecke (die erste ist Fläche %2): die Datei enthält kein Dreieck</translation>
    </message>
    <message>
        <source>the %1 faces of element face make %2 triangles, which need about %3 MB of memory, more than the %4 MB free</source>
        <translation>die %1 Flächen von Element face ergeben %2 Dreiecke, die etwa %3 MB Speicher brauchen, mehr als die freien %4 MB</translation>
    </message>
    <message>
        <source>the %1 faces of element face make %2 triangles, more than the %3 a mesh can hold</source>
        <translation>die %1 Flächen von Element face ergeben %2 Dreiecke, mehr als die %3, die ein Netz fassen kann</translation>
    </message>
    <message>
        <source>the STL data cannot be measured</source>
        <translation>die Länge der STL-Daten lässt sich nicht bestimmen</translation>
    </message>
    <message>
        <source>the STL data is shorter than its 84-byte header: %1 bytes</source>
        <translation>die STL-Daten sind kürzer als ihr 84-Byte-Kopf: %1 Bytes</translation>
    </message>
    <message>
        <source>the STL header cannot be read</source>
        <translation>der STL-Kopf kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>the STL header counts %1 triangles (%2 bytes), but only %3 bytes follow it</source>
        <translation>der STL-Kopf zählt %1 Dreiecke (%2 Bytes), aber nur %3 Bytes folgen ihm</translation>
    </message>
    <message>
        <source>the STL header counts %1 triangles, which need about %2 MB of memory, more than the %3 MB free</source>
        <translation>der STL-Kopf zählt %1 Dreiecke, die etwa %2 MB Speicher brauchen, mehr als die freien %3 MB</translation>
    </message>
    <message>
        <source>the STL reader could not read the triangles</source>
        <translation>der STL-Leser konnte die Dreiecke nicht lesen</translation>
    </message>
    <message>
        <source>the project archive has no file %1</source>
        <translation>das Projektarchiv enthält keine Datei %1</translation>
    </message>
    <message>
        <source>%1 unpacks to %2 bytes, more than the %3 bytes a file read whole can have</source>
        <translation>%1 entpackt sich zu %2 Bytes, mehr als die %3 Bytes, die eine ganz gelesene Datei haben kann</translation>
    </message>
    <message>
        <source>%1 declares %2 bytes unpacked from %3 packed bytes, more than packing can give</source>
        <translation>%1 gibt %2 entpackte Bytes aus %3 gepackten Bytes an, mehr als das Packen ergeben kann</translation>
    </message>
    <message>
        <source>%1 unpacks to %2 MB, more than the %3 MB of memory free</source>
        <translation>%1 entpackt sich zu %2 MB, mehr als die freien %3 MB Speicher</translation>
    </message>
    <message>
        <source>the project&apos;s %1 files unpack to %2 MB, more than the %3 MB of memory free</source>
        <translation>die %1 Dateien des Projekts entpacken sich zu %2 MB, mehr als die freien %3 MB Speicher</translation>
    </message>
    <message>
        <source>%1 lists %2 frames, whose records need about %3 MB of memory, more than the %4 MB free</source>
        <translation>%1 führt %2 Aufnahmen auf, deren Einträge etwa %3 MB Speicher brauchen, mehr als die freien %4 MB</translation>
    </message>
    <message>
        <source>%1 lists %2 frames, whose records could not be held in the memory free</source>
        <translation>%1 führt %2 Aufnahmen auf, deren Einträge nicht in den freien Speicher passten</translation>
    </message>
    <message>
        <source>%1 lists no frame: the project holds nothing to load</source>
        <translation>%1 führt keine Aufnahme auf: das Projekt enthält nichts zum Laden</translation>
    </message>
    <message>
        <source>%1 declares %2 frames but lists none: the project holds nothing to load</source>
        <translation>%1 gibt %2 Aufnahmen an, führt aber keine auf: das Projekt enthält nichts zum Laden</translation>
    </message>
    <message>
        <source>%1 names no file for frame %2</source>
        <translation>%1 nennt keine Datei für Aufnahme %2</translation>
    </message>
    <message>
        <source>%1 could not be unpacked: the archive is damaged there</source>
        <translation>%1 konnte nicht entpackt werden: das Archiv ist dort beschädigt</translation>
    </message>
    <message>
        <source>too large for the memory</source>
        <translation>zu groß für den Speicher</translation>
    </message>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>it decoded when the stage began, but not again for its upload</source>
        <translation>es ließ sich zu Beginn des Schritts dekodieren, für das Hochladen aber nicht noch einmal</translation>
    </message>
    <message>
        <source>there was no memory to undistort and sharpen it for its upload</source>
        <translation>für das Entzerren und Schärfen vor dem Hochladen war kein Speicher frei</translation>
    </message>
    <message>
        <source>it could not be undistorted and sharpened for its upload: %1</source>
        <translation>es ließ sich vor dem Hochladen nicht entzerren und schärfen: %1</translation>
    </message>
    <message>
        <source>,</source>
        <comment>thousands separator</comment>
        <translation>.</translation>
    </message>
    <message>
        <source>.</source>
        <comment>decimal point</comment>
        <translation>,</translation>
    </message>
    <message>
        <source>%1 triangles, at least %2 of which need copies of their corners (the mesh cannot join them), need about %3 MB of memory, more than the %4 MB free</source>
        <translation>%1 Dreiecke, von denen mindestens %2 Kopien ihrer Ecken brauchen (das Netz kann sie nicht verbinden), brauchen etwa %3 MB Speicher, mehr als die freien %4 MB</translation>
    </message>
    <message>
        <source>the file is empty</source>
        <translation>die Datei ist leer</translation>
    </message>
    <message>
        <source>the file holds no vertices</source>
        <translation>die Datei enthält keine Eckpunkte</translation>
    </message>
    <message>
        <source>the %1 bytes after its data are not read</source>
        <translation>die %1 Bytes nach ihren Daten werden nicht gelesen</translation>
    </message>
    <message>
        <source>%1 unpacks to more than the %2 bytes it declares</source>
        <translation>%1 entpackt sich zu mehr als den %2 Bytes, die es angibt</translation>
    </message>
    <message>
        <source>%1 unpacks to %2 bytes, fewer than the %3 bytes it declares</source>
        <translation>%1 entpackt sich zu %2 Bytes, weniger als die %3 Bytes, die es angibt</translation>
    </message>
    <message>
        <source>photo of frame %1: %2; the frame gives no colour</source>
        <translation>Foto der Aufnahme %1: %2; die Aufnahme gibt keine Farbe</translation>
    </message>
    <message>
        <source>%1 x %2 pixels is larger than the %3 x %3 the graphics driver takes</source>
        <translation>%1 x %2 Pixel sind mehr als die %3 x %3, die der Grafiktreiber annimmt</translation>
    </message>
    <message>
        <source>the graphics driver could not take its %1 x %2 pixels</source>
        <translation>der Grafiktreiber konnte seine %1 x %2 Pixel nicht annehmen</translation>
    </message>
    <message>
        <source>line %1 holds zero bytes: the file was emptied or cut short</source>
        <translation>Zeile %1 enthält Null-Bytes: die Datei wurde geleert oder gekürzt</translation>
    </message>
    <message>
        <source>the program does not read this kind of file</source>
        <translation>das Programm liest Dateien dieser Art nicht</translation>
    </message>
    <message>
        <source>input scan is empty</source>
        <translation>der Eingabe-Scan ist leer</translation>
    </message>
    <message>
        <source>input data is empty</source>
        <translation>die Eingabedaten sind leer</translation>
    </message>
    <message>
        <source>input scan is missing</source>
        <translation>ein Eingabe-Scan fehlt</translation>
    </message>
    <message>
        <source>input scan has no extent: all its points coincide</source>
        <translation>der Eingabe-Scan hat keine Ausdehnung: alle seine Punkte fallen zusammen</translation>
    </message>
    <message>
        <source>iso-surface resolution must be greater than 0</source>
        <translation>die Auflösung der Oberfläche muss größer als 0 sein</translation>
    </message>
    <message>
        <source>iso-surface resolution %1 is too fine for the scans&apos; extent %2: it needs octree depth %3, at most %4 is possible</source>
        <translation>die Auflösung %1 der Oberfläche ist zu fein für die Ausdehnung %2 der Scans: sie braucht die Octree-Tiefe %3, möglich ist höchstens %4</translation>
    </message>
    <message>
        <source>the reconstruction at resolution %1 needs about %2 GB of memory, more than this machine has (%3 GB); choose a coarser resolution</source>
        <translation>die Rekonstruktion mit der Auflösung %1 braucht etwa %2 GB Speicher, mehr als dieser Rechner hat (%3 GB); wählen Sie eine gröbere Auflösung</translation>
    </message>
    <message>
        <source>poisson reconstruction failed: empty mesh</source>
        <translation>die Poisson-Rekonstruktion ist gescheitert: das Netz ist leer</translation>
    </message>
    <message>
        <source>poisson reconstruction failed: the iso value is not finite</source>
        <translation>die Poisson-Rekonstruktion ist gescheitert: der Iso-Wert ist nicht endlich</translation>
    </message>
    <message>
        <source>floor detection needs a mesh with faces</source>
        <translation>die Bodenerkennung braucht ein Netz mit Flächen</translation>
    </message>
    <message>
        <source>floor detection found fewer than 3 vertices near the floor</source>
        <translation>die Bodenerkennung fand weniger als 3 Punkte nahe am Boden</translation>
    </message>
    <message>
        <source>no basement outline can hold the bottom of the model</source>
        <translation>kein Sockelumriss kann die Unterseite des Modells aufnehmen</translation>
    </message>
    <message>
        <source>the remeshing edge length must be above 0</source>
        <translation>die Kantenlänge der Neuvernetzung muss über 0 liegen</translation>
    </message>
    <message>
        <source>remeshing ran out of memory</source>
        <translation>der Neuvernetzung ging der Speicher aus</translation>
    </message>
    <message>
        <source>the model was not made from scans with photos: there is nothing to texture it with</source>
        <translation>das Modell wurde nicht aus Scans mit Fotos erstellt: es gibt nichts, womit es texturiert werden kann</translation>
    </message>
    <message>
        <source>the memory it needed could not be allocated</source>
        <translation>der benötigte Speicher konnte nicht belegt werden</translation>
    </message>
    <message>
        <source>an internal error stopped it: %1</source>
        <translation>ein interner Fehler hat ihn beendet: %1</translation>
    </message>
    <message>
        <source>it ended with code %1 and gave no reason</source>
        <translation>er endete mit dem Code %1 und nannte keinen Grund</translation>
    </message>
    <message>
        <source>the surface follows the scans to about %1 mm, not the %2 mm asked for: their points lie too far apart for finer detail</source>
        <translation>die Oberfläche folgt den Scans nur auf etwa %1 mm genau, nicht auf die gewünschten %2 mm: ihre Punkte liegen für feinere Details zu weit auseinander</translation>
    </message>
</context>
<context>
    <name>RunAlgorithmsDlg</name>
    <message>
        <source>Select algorithms</source>
        <translation>Algorithmen auswählen</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alle auswählen</translation>
    </message>
    <message>
        <source>Select None</source>
        <translation>Keine auswählen</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Scans</source>
        <translation>Aufnahmen</translation>
    </message>
</context>
<context>
    <name>SaveCompositeMeshTask</name>
    <message>
        <source>its surface is not there any more.</source>
        <translation>die zugehörige Oberfläche ist nicht mehr vorhanden.</translation>
    </message>
</context>
<context>
    <name>SaveFileDialog</name>
    <message>
        <source>Please type a name for the file.</source>
        <translation>Bitte geben Sie einen Namen für die Datei ein.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a folder. Please type another name.</source>
        <translation>„%1“ ist ein Ordner. Bitte geben Sie einen anderen Namen ein.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; already exists.
Do you want to replace it?</source>
        <translation>„%1“ ist bereits vorhanden.
Möchten Sie die Datei ersetzen?</translation>
    </message>
    <message>
        <source>&quot;%1&quot; begins with a dot, which makes it a hidden file: the open dialog and file managers do not list it.
Save it under this name anyway?</source>
        <translation>„%1“ beginnt mit einem Punkt und wird damit zu einer versteckten Datei, die der Öffnen-Dialog und Dateimanager nicht anzeigen.
Trotzdem unter diesem Namen speichern?</translation>
    </message>
    <message>
        <source>The folder &quot;%1&quot; does not exist.
Do you want to create it?</source>
        <translation>Der Ordner „%1“ existiert nicht.
Möchten Sie ihn anlegen?</translation>
    </message>
    <message>
        <source>The folder &quot;%1&quot; could not be created.</source>
        <translation>Der Ordner „%1“ konnte nicht angelegt werden.</translation>
    </message>
</context>
<context>
    <name>SaveFrameMeshTask</name>
    <message>
        <source>&quot;%1&quot; could not be opened for writing.</source>
        <translation>„%1“ konnte nicht zum Schreiben geöffnet werden.</translation>
    </message>
    <message>
        <source>The scan to save is not there any more.</source>
        <translation>Der zu speichernde Scan ist nicht mehr vorhanden.</translation>
    </message>
    <message>
        <source>Frame %1 of &quot;%2&quot; is not there any more.</source>
        <translation>Aufnahme %1 von „%2“ ist nicht mehr vorhanden.</translation>
    </message>
    <message>
        <source>The surface of frame %1 of &quot;%2&quot; is not there any more.</source>
        <translation>Die Oberfläche der Aufnahme %1 von „%2“ ist nicht mehr vorhanden.</translation>
    </message>
    <message>
        <source>The result surface of &quot;%1&quot; is not there any more.</source>
        <translation>Die Ergebnisoberfläche von „%1“ ist nicht mehr vorhanden.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds no frames and no result: there is nothing to save.</source>
        <translation>„%1“ enthält weder Aufnahmen noch ein Ergebnis: Es gibt nichts zu speichern.</translation>
    </message>
</context>
<context>
    <name>SaveTask</name>
    <message>
        <source>The projects could not be saved to &quot;%1&quot;.</source>
        <translation>Die Projekte konnten nicht in „%1“ gespeichert werden.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; could not be saved.</source>
        <translation>„%1“ konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>no such surface, or a file type that cannot be exported.</source>
        <translation>keine solche Oberfläche oder ein Dateityp, der sich nicht exportieren lässt.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; could not be written.</source>
        <translation>„%1“ konnte nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; could not be written: %2</source>
        <translation>„%1“ konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>The disk is full: the project was not saved; the old file is unchanged</source>
        <translation>Der Datenträger ist voll: Das Projekt wurde nicht gespeichert; die alte Datei ist unverändert</translation>
    </message>
    <message>
        <source>The disk is full: the project was not saved</source>
        <translation>Der Datenträger ist voll: Das Projekt wurde nicht gespeichert</translation>
    </message>
</context>
<context>
    <name>ScannerWindow</name>
    <message>
        <source>Scanner</source>
        <translation>Scanner</translation>
    </message>
    <message>
        <source>Control</source>
        <translation>Steuerung</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>Kalibrierung</translation>
    </message>
    <message>
        <source>Power</source>
        <translation>Leistung</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Modus</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Scannen</translation>
    </message>
    <message>
        <source>Update Calibration</source>
        <translation>Kalibrierung aktualisieren</translation>
    </message>
    <message>
        <source>Geometry Tracking</source>
        <translation>Geometrieverfolgung</translation>
    </message>
    <message>
        <source>Markers Tracking</source>
        <translation>Markerverfolgung</translation>
    </message>
    <message>
        <source>Texture Tracking</source>
        <translation>Texturverfolgung</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Scans</source>
        <translation>Aufnahmen</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Nicht verbunden</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Previewing</source>
        <translation>Vorschau läuft</translation>
    </message>
    <message>
        <source>Scanning</source>
        <translation>Scan läuft</translation>
    </message>
    <message>
        <source>Please update Calibration</source>
        <translation>Bitte die Kalibrierung aktualisieren</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Calibration is not available.
Do you want update it now?

(Scanner cannot working without correct calibration)</source>
        <translation>Keine Kalibrierung vorhanden.
Möchten Sie sie jetzt aktualisieren?

(Ohne gültige Kalibrierung kann der Scanner nicht arbeiten)</translation>
    </message>
    <message>
        <source>Wrong version of software is used.
Please update software.</source>
        <translation>Es wird eine falsche Softwareversion verwendet.
Bitte aktualisieren Sie die Software.</translation>
    </message>
    <message>
        <source>This calibration file already exists</source>
        <translation>Diese Kalibrierdatei ist bereits vorhanden</translation>
    </message>
    <message>
        <source>Calibration updated</source>
        <translation>Kalibrierung aktualisiert</translation>
    </message>
</context>
<context>
    <name>SelectScansPopupMenu</name>
    <message>
        <source>Filter...</source>
        <translation>Filtern...</translation>
    </message>
    <message>
        <source>Adjust...</source>
        <translation>Anpassen...</translation>
    </message>
    <message>
        <source>Save Project As...</source>
        <translation>Projekt speichern unter...</translation>
    </message>
    <message>
        <source>Save As...</source>
        <translation>Speichern unter...</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Alle auswählen</translation>
    </message>
    <message>
        <source>Split Project</source>
        <translation>Projekt teilen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
</context>
<context>
    <name>SelectScansTreeView</name>
    <message>
        <source>Points: %1&lt;br&gt;Faces: %2</source>
        <translation>Punkte: %1&lt;br&gt;Flächen: %2</translation>
    </message>
    <message>
        <source>Wavefront Object, with texture</source>
        <translation>Wavefront-Objekt, mit Textur</translation>
    </message>
    <message>
        <source>VRML, with texture</source>
        <translation>VRML, mit Textur</translation>
    </message>
    <message>
        <source>Polygon File Format</source>
        <translation>Polygon-Dateiformat</translation>
    </message>
    <message>
        <source>Stereo lithography</source>
        <translation>Stereolithografie</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Processing</source>
        <translation>Verarbeitung</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Voreinstellung</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Set startup preset
(To create new preset, type in name and press Save)</source>
        <translation>Voreinstellung beim Start
(Für eine neue Voreinstellung Namen eingeben und Speichern drücken)</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Are you sure you want to delete preset &quot;%1&quot;?</source>
        <translation>Möchten Sie die Voreinstellung „%1“ wirklich löschen?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Finalizing Mesh</source>
        <translation>Netz fertigstellen</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>Auflösung:</translation>
    </message>
    <message>
        <source> mm</source>
        <translation> mm</translation>
    </message>
    <message>
        <source>Fill holes:</source>
        <translation>Löcher füllen:</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Alle</translation>
    </message>
    <message>
        <source>Radius</source>
        <translation>Nach Radius</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Max hole radius:</source>
        <translation>Max. Lochradius:</translation>
    </message>
    <message>
        <source>Sharpness</source>
        <translation>Schärfe</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Niedrig</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>Preliminary statistical filtering</source>
        <translation>Statistische Vorfilterung</translation>
    </message>
    <message>
        <source>Preliminary cleaning</source>
        <translation>Vorreinigung</translation>
    </message>
    <message>
        <source>Remove markers</source>
        <translation>Marker entfernen</translation>
    </message>
    <message>
        <source>Marker radius:</source>
        <translation>Markerradius:</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>Texturierung</translation>
    </message>
    <message>
        <source>Texture size:</source>
        <translation>Texturgröße:</translation>
    </message>
    <message>
        <source> 1024x1024</source>
        <translation> 1024x1024</translation>
    </message>
    <message>
        <source> 2048x2048</source>
        <translation> 2048x2048</translation>
    </message>
    <message>
        <source> 4096x4096</source>
        <translation> 4096x4096</translation>
    </message>
    <message>
        <source>Cut plane shift:</source>
        <translation>Versatz der Schnittebene:</translation>
    </message>
    <message>
        <source>Detect and remove floor</source>
        <translation>Boden erkennen und entfernen</translation>
    </message>
    <message>
        <source>Basement Creation</source>
        <translation>Sockel erstellen</translation>
    </message>
    <message>
        <source>Count of sides:</source>
        <translation>Anzahl der Seiten:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Höhe:</translation>
    </message>
    <message>
        <source>Radius:</source>
        <translation>Radius:</translation>
    </message>
    <message>
        <source>Remeshing</source>
        <translation>Neuvernetzung</translation>
    </message>
    <message>
        <source>Edge Length</source>
        <translation>Kantenlänge</translation>
    </message>
    <message>
        <source>Filtering by Size</source>
        <translation>Filterung nach Größe</translation>
    </message>
    <message>
        <source>Leave the biggest part</source>
        <translation>Nur den größten Teil behalten</translation>
    </message>
    <message>
        <source>Remove parts smaller than:</source>
        <translation>Teile entfernen, kleiner als:</translation>
    </message>
    <message>
        <source> faces</source>
        <translation> Flächen</translation>
    </message>
    <message>
        <source>Simplification</source>
        <translation>Vereinfachung</translation>
    </message>
    <message>
        <source>Absolute</source>
        <translation>Absolut</translation>
    </message>
    <message>
        <source>Amount of faces in the simplified mesh:</source>
        <translation>Anzahl der Flächen im vereinfachten Netz:</translation>
    </message>
    <message>
        <source>% of original</source>
        <translation>% des Originals</translation>
    </message>
    <message>
        <source>Interface</source>
        <translation>Oberfläche</translation>
    </message>
    <message>
        <source>Surface front color:</source>
        <translation>Farbe der Vorderseite:</translation>
    </message>
    <message>
        <source>Surface back color:</source>
        <translation>Farbe der Rückseite:</translation>
    </message>
    <message>
        <source>Screen color:</source>
        <translation>Hintergrundfarbe:</translation>
    </message>
    <message>
        <source>Associate Project File (.zemko)</source>
        <translation>Projektdateien (.zemko) zuordnen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>SurfacePhoto</name>
    <message>
        <source>photo of frame %1: %2</source>
        <translation>Foto der Aufnahme %1: %2</translation>
    </message>
    <message>
        <source>texture: %1</source>
        <translation>Textur: %1</translation>
    </message>
</context>
<context>
    <name>TextureAdjustDialog</name>
    <message>
        <source>Adjust Texture</source>
        <translation>Textur anpassen</translation>
    </message>
    <message>
        <source>Texture Preview</source>
        <translation>Texturvorschau</translation>
    </message>
    <message>
        <source>Brightness/Contrast</source>
        <translation>Helligkeit/Kontrast</translation>
    </message>
    <message>
        <source>Brightness:</source>
        <translation>Helligkeit:</translation>
    </message>
    <message>
        <source>Contrast:</source>
        <translation>Kontrast:</translation>
    </message>
    <message>
        <source>Color Balance</source>
        <translation>Farbbalance</translation>
    </message>
    <message>
        <source>Color Levels:</source>
        <translation>Farbwerte:</translation>
    </message>
    <message>
        <source>Cyan</source>
        <translation>Cyan</translation>
    </message>
    <message>
        <source>Red</source>
        <translation>Rot</translation>
    </message>
    <message>
        <source>Magenta</source>
        <translation>Magenta</translation>
    </message>
    <message>
        <source>Green</source>
        <translation>Grün</translation>
    </message>
    <message>
        <source>Yellow</source>
        <translation>Gelb</translation>
    </message>
    <message>
        <source>Blue</source>
        <translation>Blau</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>The texture can not be shown adjusted in the 3D view:
%1</source>
        <translation>Die angepasste Textur kann nicht in der 3D-Ansicht gezeigt werden:
%1</translation>
    </message>
    <message>
        <source>The adjusted texture was not stored: its size differs from the stored texture.</source>
        <translation>Die angepasste Textur wurde nicht gespeichert: Ihre Größe weicht von der gespeicherten Textur ab.</translation>
    </message>
</context>
<context>
    <name>ToolsDockWidget</name>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>Holes</source>
        <translation>Löcher</translation>
    </message>
</context>
<context>
    <name>ToolsSimpleDockWidget</name>
    <message>
        <source>Simple</source>
        <translation>Einfach</translation>
    </message>
    <message>
        <source>Load files for post-processing</source>
        <translation>Dateien zur Nachbearbeitung laden</translation>
    </message>
    <message>
        <source>Start post-processing</source>
        <translation>Nachbearbeitung starten</translation>
    </message>
    <message>
        <source>Export data into obj, .wrl, .stl or .ply formats</source>
        <translation>Daten in den Formaten .obj, .wrl, .stl oder .ply exportieren</translation>
    </message>
    <message>
        <source>Adjust certain parameters before post-processing (resolution, hole-filling, simplification, etc)</source>
        <translation>Parameter vor der Nachbearbeitung anpassen (Auflösung, Lochfüllung, Vereinfachung usw.)</translation>
    </message>
    <message>
        <source>Switch to Advanced Workspace</source>
        <translation>Zum erweiterten Arbeitsbereich wechseln</translation>
    </message>
    <message>
        <source>Advanced Mode (F11)</source>
        <translation>Erweiterter Modus (F11)</translation>
    </message>
    <message>
        <source>OPEN</source>
        <translation>ÖFFNEN</translation>
    </message>
    <message>
        <source>START</source>
        <translation>STARTEN</translation>
    </message>
    <message>
        <source>SAVE</source>
        <translation>SPEICHERN</translation>
    </message>
    <message>
        <source>SETTINGS</source>
        <translation>OPTIONEN</translation>
    </message>
</context>
<context>
    <name>mirvan3d</name>
    <message>
        <source>The program ended unexpectedly when it last ran. What it recorded of the failure is kept in the file:
%1</source>
        <translation>Das Programm wurde beim letzten Mal unerwartet beendet. Was es über den Fehler aufgezeichnet hat, liegt in der Datei:
%1</translation>
    </message>
    <message>
        <source>Hardness:</source>
        <translation>Härte:</translation>
    </message>
    <message>
        <source>Strength:</source>
        <translation>Stärke:</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Stages</source>
        <translation>Schritte</translation>
    </message>
    <message>
        <source>Stages (Multiple)</source>
        <translation>Schritte (mehrere)</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>Zuletzt geöffnet</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Ansicht</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>Fenster</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Werkzeuge</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Process</source>
        <translation>Verarbeitung</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Open (%1)</source>
        <translation>Öffnen (%1)</translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation>Einstellungen...</translation>
    </message>
    <message>
        <source>Settings (%1)</source>
        <translation>Einstellungen (%1)</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Textured</source>
        <translation>Texturiert</translation>
    </message>
    <message>
        <source>Marquee Brush (%1)
(Press Ctrl for deselection and Ctrl+D for deselect all)</source>
        <translation>Auswahlpinsel (%1)
(Strg zum Abwählen, Strg+D hebt die ganze Auswahl auf)</translation>
    </message>
    <message>
        <source>Cut (%1)
(Cut selected)</source>
        <translation>Ausschneiden (%1)
(Auswahl ausschneiden)</translation>
    </message>
    <message>
        <source>Fill Selected Holes (%1)</source>
        <translation>Ausgewählte Löcher füllen (%1)</translation>
    </message>
    <message>
        <source>Smooth (%1)</source>
        <translation>Glätten (%1)</translation>
    </message>
    <message>
        <source>Accept Changes (%1)</source>
        <translation>Änderungen übernehmen (%1)</translation>
    </message>
    <message>
        <source>Polygonal Lasso Marquee (Double Side) (%1)
(Press Ctrl for deselection and Ctrl+D for deselect all)</source>
        <translation>Polygon-Lasso (beidseitig) (%1)
(Strg zum Abwählen, Strg+D hebt die ganze Auswahl auf)</translation>
    </message>
    <message>
        <source>Magic Wand (%1)
(Press Ctrl for deselection and Ctrl+D for deselect all)</source>
        <translation>Zauberstab (%1)
(Strg zum Abwählen, Strg+D hebt die ganze Auswahl auf)</translation>
    </message>
    <message>
        <source>Marquee Double Side Brush (%1)
(Press Ctrl for deselection and Ctrl+D for deselect all)</source>
        <translation>Beidseitiger Auswahlpinsel (%1)
(Strg zum Abwählen, Strg+D hebt die ganze Auswahl auf)</translation>
    </message>
    <message>
        <source>Navigation (%1, Esc)
(Hold Spacebar for navigation)</source>
        <translation>Navigation (%1, Esc)
(Leertaste halten zum Navigieren)</translation>
    </message>
    <message>
        <source>Wireframe</source>
        <translation>Drahtgitter</translation>
    </message>
    <message>
        <source>Save Project</source>
        <translation>Projekt speichern</translation>
    </message>
    <message>
        <source>Save Result As...</source>
        <translation>Ergebnis speichern unter...</translation>
    </message>
    <message>
        <source>Save Result As (%1)</source>
        <translation>Ergebnis speichern unter (%1)</translation>
    </message>
    <message>
        <source>Non-Textured</source>
        <translation>Ohne Textur</translation>
    </message>
    <message>
        <source>Start Non-Textured (%1)</source>
        <translation>Ohne Textur starten (%1)</translation>
    </message>
    <message>
        <source>Cancel Changes (%1)</source>
        <translation>Änderungen verwerfen (%1)</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Adjust Texture (%1)</source>
        <translation>Textur anpassen (%1)</translation>
    </message>
    <message>
        <source>Fit in View</source>
        <translation>In Ansicht einpassen</translation>
    </message>
    <message>
        <source>Filtering by Size (%1)</source>
        <translation>Filterung nach Größe (%1)</translation>
    </message>
    <message>
        <source>Luminosity Brush (%1)
(Press Ctrl to darken)</source>
        <translation>Helligkeitspinsel (%1)
(Strg zum Abdunkeln)</translation>
    </message>
    <message>
        <source>Align by Points
(Double-Click to set 3 or more points for each mesh)</source>
        <translation>An Punkten ausrichten
(Doppelklick setzt 3 oder mehr Punkte auf jedem Netz)</translation>
    </message>
    <message>
        <source>Add Aligned to Base (%1)
(Minimize difference between two meshes)</source>
        <translation>Ausgerichtet zur Basis hinzufügen (%1)
(Abstand zwischen zwei Netzen minimieren)</translation>
    </message>
    <message>
        <source>Multiple Non-Textured</source>
        <translation>Mehrere ohne Textur</translation>
    </message>
    <message>
        <source>Start Multiple Non-Textured (%1)
(One result from multiple projects)</source>
        <translation>Mehrere ohne Textur starten (%1)
(Ein Ergebnis aus mehreren Projekten)</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>Save Project As...</source>
        <translation>Projekt speichern unter...</translation>
    </message>
    <message>
        <source>Save All</source>
        <translation>Alle speichern</translation>
    </message>
    <message>
        <source>New Project</source>
        <translation>Neues Projekt</translation>
    </message>
    <message>
        <source>Markers</source>
        <translation>Marker</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Handbuch</translation>
    </message>
    <message>
        <source>Registration</source>
        <translation>Registrierung</translation>
    </message>
    <message>
        <source>Finalization</source>
        <translation>Fertigstellung</translation>
    </message>
    <message>
        <source>Simplify (%1)</source>
        <translation>Vereinfachen (%1)</translation>
    </message>
    <message>
        <source>Multiple Registration</source>
        <translation>Mehrfache Registrierung</translation>
    </message>
    <message>
        <source>Multiple Finalization</source>
        <translation>Mehrfache Fertigstellung</translation>
    </message>
    <message>
        <source>Remeshing (%1)</source>
        <translation>Neuvernetzung (%1)</translation>
    </message>
    <message>
        <source>Cut on Frames (%1)
(Cut selected and source frames)</source>
        <translation>Auf Aufnahmen ausschneiden (%1)
(Auswahl und Quellaufnahmen ausschneiden)</translation>
    </message>
    <message>
        <source>Ruler</source>
        <translation>Lineal</translation>
    </message>
    <message>
        <source>Ruler (%1)
(Press Double-Click to set points and Ctrl to move)</source>
        <translation>Lineal (%1)
(Doppelklick setzt Punkte, Strg verschiebt sie)</translation>
    </message>
    <message>
        <source>Delete All</source>
        <translation>Alle löschen</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>Texturierung</translation>
    </message>
    <message>
        <source>Texturing (%1)</source>
        <translation>Texturierung (%1)</translation>
    </message>
    <message>
        <source>Split project from current position?
(This operation can not be reversed)</source>
        <translation>Projekt ab der aktuellen Position teilen?
(Dieser Vorgang kann nicht rückgängig gemacht werden)</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>3D Scan Processing Software</source>
        <translation>Software zur Verarbeitung von 3D-Scans</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>This program uses the following libraries:</source>
        <translation>Dieses Programm verwendet die folgenden Bibliotheken:</translation>
    </message>
    <message>
        <source>Free RAM</source>
        <translation>Freier Arbeitsspeicher</translation>
    </message>
    <message>
        <source>Free VRAM</source>
        <translation>Freier Grafikspeicher</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Erweitert</translation>
    </message>
    <message>
        <source>All supported</source>
        <translation>Alle unterstützten</translation>
    </message>
    <message>
        <source>Unsupported file format</source>
        <translation>Nicht unterstütztes Dateiformat</translation>
    </message>
    <message>
        <source>Create Project from folder</source>
        <translation>Projekt aus Ordner erstellen</translation>
    </message>
    <message>
        <source>Cannot create project from folder:
%1
(Not contained supported formats: %2)</source>
        <translation>Aus dem Ordner kann kein Projekt erstellt werden:
%1
(Er enthält keine unterstützten Formate: %2)</translation>
    </message>
    <message>
        <source>%1 is not available in this build yet</source>
        <translation>%1 ist in diesem Build noch nicht verfügbar</translation>
    </message>
    <message>
        <source>Remeshing</source>
        <translation>Neuvernetzung</translation>
    </message>
    <message>
        <source>Simplification</source>
        <translation>Vereinfachung</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>Laden...</translation>
    </message>
    <message>
        <source>Saving...</source>
        <translation>Speichern...</translation>
    </message>
    <message>
        <source>Processing...</source>
        <translation>Verarbeitung...</translation>
    </message>
    <message>
        <source>Building the view...</source>
        <translation>Ansicht wird aufgebaut...</translation>
    </message>
    <message>
        <source>Progress...</source>
        <translation>Fortschritt...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Aborting...</source>
        <translation>Wird abgebrochen...</translation>
    </message>
    <message>
        <source>Loading cancelled</source>
        <translation>Laden abgebrochen</translation>
    </message>
    <message>
        <source>Processing cancelled</source>
        <translation>Verarbeitung abgebrochen</translation>
    </message>
    <message>
        <source>Saved</source>
        <translation>Gespeichert</translation>
    </message>
    <message>
        <source>used device (%1)</source>
        <translation>verwendetes Gerät (%1)</translation>
    </message>
    <message>
        <source>used device (%1) with software (%2)</source>
        <translation>verwendetes Gerät (%1) mit Software (%2)</translation>
    </message>
    <message>
        <source>Loaded</source>
        <translation>Geladen</translation>
    </message>
    <message>
        <source>h</source>
        <translation>h</translation>
    </message>
    <message>
        <source>min</source>
        <translation>min</translation>
    </message>
    <message>
        <source>Processing completed in</source>
        <translation>Verarbeitung abgeschlossen in</translation>
    </message>
    <message>
        <source>sec</source>
        <translation>s</translation>
    </message>
    <message>
        <source>Processing has failed in step:
	%1</source>
        <translation>Die Verarbeitung ist in diesem Schritt fehlgeschlagen:
	„%1“</translation>
    </message>
    <message>
        <source>Processing has failed in step &quot;%1&quot;</source>
        <translation>Die Verarbeitung ist im Schritt „%1“ fehlgeschlagen</translation>
    </message>
    <message>
        <source>Registration could not place these frames. Each keeps the motion the scanner measured from the frame before it and moves with that frame; the first frames of a scan keep it to the first frame placed:</source>
        <translation>Die Registrierung konnte diese Aufnahmen nicht einpassen. Jede behält die Bewegung, die der Scanner von der Aufnahme davor gemessen hat, und bewegt sich mit dieser Aufnahme; die ersten Aufnahmen eines Scans behalten sie zur ersten eingepassten Aufnahme:</translation>
    </message>
    <message>
        <source>Nothing joins these frames to the others; they stay where the scanner put them:</source>
        <translation>Nichts verbindet diese Aufnahmen mit den anderen; sie bleiben, wo der Scanner sie abgelegt hat:</translation>
    </message>
    <message>
        <source>These frames lie far from all the others and are left out of the result&apos;s surface:</source>
        <translation>Diese Aufnahmen liegen weit abseits aller anderen und werden nicht in die Oberfläche des Ergebnisses übernommen:</translation>
    </message>
    <message>
        <source>These frames, too, are left out of the result&apos;s surface; the scan keeps them:</source>
        <translation>Auch diese Aufnahmen werden nicht in die Oberfläche des Ergebnisses übernommen; der Scan behält sie:</translation>
    </message>
    <message>
        <source>Project &quot;%1&quot;, scan &quot;%2&quot;</source>
        <translation>Projekt „%1“, Scan „%2“</translation>
    </message>
    <message>
        <source>Scan &quot;%1&quot;</source>
        <translation>Scan „%1“</translation>
    </message>
    <message>
        <source>%1: none of its frames joins the other scans</source>
        <translation>%1: keine seiner Aufnahmen schließt an die anderen Scans an</translation>
    </message>
    <message>
        <source>%1: frame %2</source>
        <translation>%1: Aufnahme %2</translation>
    </message>
    <message>
        <source>%1: frames %2</source>
        <translation>%1: Aufnahmen %2</translation>
    </message>
    <message>
        <source>Unable to open:
%1</source>
        <translation>Kann nicht geöffnet werden:
%1</translation>
    </message>
    <message>
        <source>Exiting %1</source>
        <translation>%1 beenden</translation>
    </message>
    <message>
        <source>Are you sure you want to quit %1?</source>
        <translation>Möchten Sie %1 wirklich beenden?</translation>
    </message>
    <message>
        <source>Changes to these models have not been saved:</source>
        <translation>Die Änderungen an diesen Modellen wurden nicht gespeichert:</translation>
    </message>
    <message>
        <source>Unable to open: %1</source>
        <translation>Kann nicht geöffnet werden: %1</translation>
    </message>
    <message>
        <source>frame %1 gave no colour: %2</source>
        <translation>Aufnahme %1 gab keine Farbe: %2</translation>
    </message>
    <message>
        <source>%1, frame %2 gave no colour: %3</source>
        <translation>%1, Aufnahme %2 gab keine Farbe: %3</translation>
    </message>
    <message>
        <source>%1, frame %2: %3</source>
        <translation>%1, Aufnahme %2: %3</translation>
    </message>
    <message>
        <source>These frames gave the texture no colour:</source>
        <translation>Diese Aufnahmen gaben der Textur keine Farbe:</translation>
    </message>
    <message>
        <source>These results of processing have not been saved:</source>
        <translation>Diese Ergebnisse der Verarbeitung wurden nicht gespeichert:</translation>
    </message>
    <message>
        <source>and %1 more</source>
        <translation>und %1 weitere</translation>
    </message>
    <message>
        <source>Running processing will be cancelled; a save in progress is written to its end first.</source>
        <translation>Die laufende Verarbeitung wird abgebrochen; ein laufendes Speichern wird zuvor zu Ende geschrieben.</translation>
    </message>
    <message>
        <source>Presets for processing</source>
        <translation>Voreinstellungen der Verarbeitung</translation>
    </message>
    <message>
        <source>Surface is too complex. The texturing process might take forever.
Would you like to simplify before texturing?</source>
        <translation>Die Oberfläche ist sehr komplex. Die Texturierung kann sehr lange dauern.
Möchten Sie sie vor dem Texturieren vereinfachen?</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>Nicht gespeichert: %1</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unbekannter Fehler</translation>
    </message>
    <message>
        <source>Unable to save:
%1</source>
        <translation>Speichern nicht möglich:
%1</translation>
    </message>
    <message>
        <source>The destination has (%1) project(s) with the same names:
%2
Save and Replace?</source>
        <translation>Am Ziel gibt es (%1) Projekt(e) mit denselben Namen:
%2
Speichern und ersetzen?</translation>
    </message>
    <message>
        <source>Confirm Projects Replace</source>
        <translation>Ersetzen der Projekte bestätigen</translation>
    </message>
    <message>
        <source>Are you sure you want to delete selected item(s)?</source>
        <translation>Möchten Sie die ausgewählten Elemente wirklich löschen?</translation>
    </message>
    <message>
        <source>Flat</source>
        <translation>Flach</translation>
    </message>
    <message>
        <source>Both sides</source>
        <translation>Beide Seiten</translation>
    </message>
    <message>
        <source>Front side</source>
        <translation>Vorderseite</translation>
    </message>
    <message>
        <source>Back side</source>
        <translation>Rückseite</translation>
    </message>
    <message>
        <source>Solid</source>
        <translation>Gefüllt</translation>
    </message>
    <message>
        <source>Cancel Changes</source>
        <translation>Änderungen verwerfen</translation>
    </message>
    <message>
        <source>Adjust Texture</source>
        <translation>Textur anpassen</translation>
    </message>
    <message>
        <source>Filtering by Size</source>
        <translation>Filterung nach Größe</translation>
    </message>
    <message>
        <source>Luma Brush</source>
        <translation>Helligkeitspinsel</translation>
    </message>
    <message>
        <source>Align by Points</source>
        <translation>An Punkten ausrichten</translation>
    </message>
    <message>
        <source>Add Aligned to Base</source>
        <translation>Ausgerichtet zur Basis hinzufügen</translation>
    </message>
    <message>
        <source>Algorithms</source>
        <translation>Algorithmen</translation>
    </message>
    <message>
        <source>Filling holes: no hole was chosen</source>
        <translation>Löcher füllen: es war kein Loch ausgewählt</translation>
    </message>
    <message>
        <source>Filling holes: the holes could not be filled</source>
        <translation>Löcher füllen: die Löcher konnten nicht gefüllt werden</translation>
    </message>
    <message>
        <source>Filling holes: %1 filled, %2 left</source>
        <translation>Löcher füllen: %1 gefüllt, %2 übrig</translation>
    </message>
    <message>
        <source>Algorithms can not be run: another process is in progress</source>
        <translation>Die Verarbeitung kann nicht gestartet werden: ein anderer Vorgang läuft noch</translation>
    </message>
    <message>
        <source>Algorithms can not be run: no scan(s) loaded</source>
        <translation>Die Verarbeitung kann nicht gestartet werden: es sind keine Scans geladen</translation>
    </message>
    <message>
        <source>Algorithms can not be run: no scan(s) selected.
Either adjust algorithms settings or load/select the scans</source>
        <translation>Die Verarbeitung kann nicht gestartet werden: es sind keine Scans ausgewählt.
Passen Sie die Einstellungen der Verarbeitung an oder laden bzw. wählen Sie die Scans aus</translation>
    </message>
    <message>
        <source>The run replaces results that were changed after processing, and the changes have not been saved. Replace them?</source>
        <translation>Der Lauf ersetzt Ergebnisse, die nach der Verarbeitung geändert wurden, und die Änderungen sind nicht gespeichert. Sollen sie ersetzt werden?</translation>
    </message>
    <message>
        <source>Changes to these results are lost when they are replaced:</source>
        <translation>Die Änderungen an diesen Ergebnissen gehen verloren, wenn sie ersetzt werden:</translation>
    </message>
    <message>
        <source>Yes replaces them; No keeps them as they are and the run makes new results beside them.</source>
        <translation>Ja ersetzt sie; Nein behält sie, wie sie sind, und der Lauf erstellt neue Ergebnisse daneben.</translation>
    </message>
    <message>
        <source>Reason: %1</source>
        <translation>Grund: %1</translation>
    </message>
    <message>
        <source>Processing has failed in step &quot;%1&quot;: %2</source>
        <translation>Die Verarbeitung ist im Schritt „%1“ fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a model opened from a file, which brings no photos</source>
        <translation>„%1“ ist ein aus einer Datei geöffnetes Modell, das keine Fotos mitbringt</translation>
    </message>
    <message>
        <source>the frames of &quot;%1&quot; have no photos</source>
        <translation>die Aufnahmen von „%1“ haben keine Fotos</translation>
    </message>
    <message>
        <source>There is nothing to texture: %1.</source>
        <translation>Es gibt nichts zu texturieren: %1.</translation>
    </message>
</context>
</TS>

#!/usr/bin/python3
"""Parses an application manifest (standard input) with an XML parser and
prints what Windows acts on, one fact per line; a manifest that is not
well-formed XML fails the parse and the program."""
import sys
import xml.etree.ElementTree as ET

V1 = "{urn:schemas-microsoft-com:asm.v1}"
V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

root = ET.fromstring(sys.stdin.buffer.read())
print("root", root.tag, root.get("manifestVersion"))
identity = root.find(V1 + "assemblyIdentity")
print("identity", identity.get("type"), identity.get("version"), identity.get("name"))
level = root.find(f"{V3}trustInfo/{V3}security/{V3}requestedPrivileges/{V3}requestedExecutionLevel")
print("execution_level", level.get("level"), level.get("uiAccess"))
long_paths = root.find(f"{V3}application/{V3}windowsSettings/{SETTINGS_2016}longPathAware")
print("long_path_aware", long_paths.text)
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
for tag in (SETTINGS_2005 + "dpiAware", SETTINGS_2016 + "dpiAwareness"):
    setting = root.find(f"{V3}application/{V3}windowsSettings/{tag}")
    print(tag.split("}")[1], "none" if setting is None else setting.text)
for os_id in root.findall(f"{COMPAT}compatibility/{COMPAT}application/{COMPAT}supportedOS"):
    print("supported_os", os_id.get("Id"))
controls = root.find(f"{V1}dependency/{V1}dependentAssembly/{V1}assemblyIdentity")
print("dependency", controls.get("name"), controls.get("version"))

// A shader model 2.0 adapter: vertex and pixel programs 2.0, user clip planes, separate alpha blending, sRGB and
// 16-bit-per-channel textures. The renderer reaches level 90 on it through a "dxsupport.cfg" record for its ids.
"Profile"
{
	"Base"			"dx7"
	"Name"			"shader model 2.0 test adapter"
	"Description"		"Oribane shader model 2.0 test adapter"
	"DeviceId"		"0x0020"
	"DeviceIdentifier"	"4f52494e-4241-4e45-8020-000000000020"
	"Caps"
	{
		"Caps3"			"0x20"
		"PrimitiveMiscCaps"	"0x20000"
		"VertexShaderVersion"	"0xfffe0200"
		"MaxVertexShaderConst"	"256"
		"PixelShaderVersion"	"0xffff0200"
	}
	"TextureFormats"	"R8G8B8 A8R8G8B8 X8R8G8B8 R5G6B5 X1R5G5B5 A1R5G5B5 A4R4G4B4 A8 L8 A8L8 V8U8 Q8W8V8U8 A16B16G16R16 A16B16G16R16F DXT1 DXT3 DXT5"
	"RenderTargetFormats"	"A8R8G8B8 X8R8G8B8 R5G6B5 X1R5G5B5 A1R5G5B5 A16B16G16R16 A16B16G16R16F"
	"SRGBReadFormats"	"A8R8G8B8 X8R8G8B8 DXT1 DXT3 DXT5"
	"SRGBWriteFormats"	"A8R8G8B8 X8R8G8B8"
	"VideoMemory"		"268435456"
}

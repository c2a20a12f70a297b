// The DX7-class adapter on a 16-bit desktop.
"Profile"
{
	"Base"		"dx7"
	"Name"		"dx7-class test adapter, 16-bit desktop"
	"Desktop"	"1024 768 60 R5G6B5"
}

/* scene: what the engine examples draw, each through its own engine, and what the
   test script draws through the OpenGL engine to compare their pixels with: a HUD in
   two fonts over a dark background and a paragraph wrapped in a box. C11 and C++. */
#ifndef REN_EXAMPLE_SCENE_H
#define REN_EXAMPLE_SCENE_H

#include <ren/ren_core.h>

#define SCENE_WIDTH 640
#define SCENE_HEIGHT 360
#define SCENE_TITLE_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
#define SCENE_BODY_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
/* The background every picture of the scene starts from. */
#define SCENE_BACKGROUND_R 24
#define SCENE_BACKGROUND_G 28
#define SCENE_BACKGROUND_B 36

static const char *const scene_title = "Level 3: The Caves";
static const char *const scene_hud[] = {"Health 87/100   Mana 40/60", "Gold 1,204   Keys 3   Score 88,120"};
static const char *const scene_paragraph =
    "The lantern flickers as you step onto the bridge. Far below, the river hums a tune older than the "
    "mountain, and somewhere ahead a door you have not opened yet is waiting for the key in your pocket.";

/* Draws the scene with r's fonts title (28 px) and body (16 px): 0, or -1 with the
   renderer's error set. */
static int scene_draw(ren_renderer *r, ren_font *title, ren_font *body)
{
    const ren_rect box = {20, 150, SCENE_WIDTH - 40, SCENE_HEIGHT - 170};
    int failed = 0;
    ren_renderer_set_text_color(r, 255, 200, 80, 255);
    failed |= ren_font_draw(title, scene_title, 20, 16, NULL);
    ren_renderer_set_text_color(r, 230, 235, 240, 255);
    failed |= ren_font_draw(body, scene_hud[0], 20, 64, NULL);
    ren_renderer_set_text_color(r, 140, 220, 160, 255);
    failed |= ren_font_draw(body, scene_hud[1], 20, 90, NULL);
    ren_renderer_set_text_color(r, 200, 205, 215, 230);
    failed |= ren_font_draw_paragraph(body, scene_paragraph, &box, REN_ALIGN_LEFT, NULL);
    return failed != 0 ? -1 : 0;
}

#endif

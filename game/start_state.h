// The game's starting state, set once at the end of the renderer's set-up.
#pragma once

// Places the loose balls, the player's shot and the body, parks the enemies
// inactive, lights the two lamps, selects the ball gun, grows both pick-ups,
// sets the pre-first-frame HUD score of 0.2 and turns the view to +z. It
// writes over the constructed defaults and does not touch the render size
// in fpar[0].yz.
void game_set_start_state();

// Puts every game global back to its constructed default (balls, enemies,
// camera, energy, score, fpar and the three block images), as at program
// start. For tests and for a fresh start before game_set_start_state.
void game_reset_defaults();

// SDL events as the window system sends them to a window, pushed onto SDL's
// queue for tests that drive the SDL backend.
#pragma once

#include <SDL.h>

inline void push_sdl_window_event(SDL_Window* window, Uint8 kind, int data1 = 0, int data2 = 0)
{
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(window);
    event.window.event = kind;
    event.window.data1 = data1;
    event.window.data2 = data2;
    SDL_PushEvent(&event);
}

// type: SDL_KEYDOWN or SDL_KEYUP.
inline void push_sdl_key(SDL_Window* window, Uint32 type, SDL_Keycode code)
{
    SDL_Event event{};
    event.type = type;
    event.key.windowID = SDL_GetWindowID(window);
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = code;
    SDL_PushEvent(&event);
}

// type: SDL_MOUSEBUTTONDOWN or SDL_MOUSEBUTTONUP.
inline void push_sdl_button(SDL_Window* window, Uint32 type, Uint8 button)
{
    SDL_Event event{};
    event.type = type;
    event.button.windowID = SDL_GetWindowID(window);
    event.button.button = button;
    SDL_PushEvent(&event);
}
